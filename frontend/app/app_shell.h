// The application's entry: start-up from the command line and the paced main loop.
#pragma once

// Returns the process exit code: 0 after a normal run, 1 when the window cannot be created.
int app_shell_main(int argc, char **argv);
