#pragma once
// Restarting the application in place: the process image is replaced by a fresh start of the
// executable installed at the path it was started from, with the same command line. An update
// that replaced that file in the meantime is what the restart runs.
#include <filesystem>

#include "util/result.h"

namespace quarn {

// Keeps the command line the program was started with and resolves the path of the running
// executable; called once by the entry, before anything can replace the file.
void remember_command_line(int argc, char** argv);

// The running executable's path as resolved by remember_command_line; empty before that or when it
// could not be resolved.
std::filesystem::path installed_executable();

// Replaces the running process with the executable at installed_executable() (/proc/self/exe when
// the command line was never remembered) and the remembered arguments (the environment is kept; descriptors are not
// inherited). Returns only when that fails, with the system's text.
Status restart_process();

}  // namespace quarn
