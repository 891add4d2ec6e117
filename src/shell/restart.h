#pragma once
// Restarting the application in place: the process image is replaced by a fresh start of the same
// executable with the same command line.
#include "util/result.h"

namespace quarn {

// Keeps the command line the program was started with; called once by the entry.
void remember_command_line(int argc, char** argv);

// Replaces the running process with /proc/self/exe and the remembered arguments (the environment
// is kept; descriptors are not inherited). Returns only when that fails, with the system's text.
Status restart_process();

}  // namespace quarn
