// The whole machine's save state in a memory stream; core/core.h has the state file.
#pragma once

struct StateBuffer;

// Writes the header and every section of the running machine.
bool state_save(StateBuffer *stream);
// Reads a whole state; a state that fails to load leaves the machine as it was.
bool state_load(StateBuffer *stream);
