// torvane: the PC-FX emulator's desktop application.
#include "frontend/app/app_shell.h"

int main(int argc, char **argv) { return app_shell_main(argc, argv); }
