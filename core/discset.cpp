// Disc sets. Placeholder until M3U lists and the game table land: the record only.
#include "core/discset.h"
