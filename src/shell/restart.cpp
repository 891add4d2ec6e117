#include "shell/restart.h"

#include <cerrno>
#include <linux/close_range.h>
#include <mutex>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "util/errors.h"

namespace quarn {

namespace {

struct CommandLine {
  std::mutex mutex;
  std::vector<std::string> args;
};

CommandLine& command_line() {
  static CommandLine line;
  return line;
}

}  // namespace

void remember_command_line(int argc, char** argv) {
  auto& line = command_line();
  std::lock_guard<std::mutex> lock(line.mutex);
  line.args.assign(argv, argv + argc);
}

Status restart_process() {
  std::vector<std::string> args;
  {
    auto& line = command_line();
    std::lock_guard<std::mutex> lock(line.mutex);
    args = line.args;
  }
  if (args.empty()) args.push_back("/proc/self/exe");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Open files, sockets and the display connection belong to this run; the new one opens its own.
  // Marked close-on-exec rather than closed, so a failed exec leaves this process intact.
  ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
  ::execv("/proc/self/exe", argv.data());
  return err("failed to restart: " + os_error_text(errno));
}

}  // namespace quarn
