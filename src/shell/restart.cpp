#include "shell/restart.h"

#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "util/errors.h"

namespace quarn {

namespace {

struct Launch {
  std::mutex mutex;
  std::vector<std::string> args;
  std::filesystem::path executable;
};

Launch& launch() {
  static Launch l;
  return l;
}

// Where /proc/self/exe points now. Once the file has been replaced it names the old, deleted
// file, so this is asked at start-up only.
std::filesystem::path resolve_running_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return path;
}

}  // namespace

void remember_command_line(int argc, char** argv) {
  auto executable = resolve_running_executable();
  auto& l = launch();
  std::lock_guard<std::mutex> lock(l.mutex);
  l.args.assign(argv, argv + argc);
  l.executable = std::move(executable);
}

std::filesystem::path installed_executable() {
  auto& l = launch();
  std::lock_guard<std::mutex> lock(l.mutex);
  return l.executable;
}

Status restart_process() {
  std::vector<std::string> args;
  std::string executable;
  {
    auto& l = launch();
    std::lock_guard<std::mutex> lock(l.mutex);
    args = l.args;
    executable = l.executable.string();
  }
  // Not remembered: nothing can have been installed over it (the update needs the same path), so
  // the running image is still the one to start.
  if (executable.empty()) executable = "/proc/self/exe";
  if (args.empty()) args.push_back(executable);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Open files, sockets and the display connection belong to this run; the new one opens its own.
  // Marked close-on-exec rather than closed, so a failed exec leaves this process intact.
  ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
  ::execv(executable.c_str(), argv.data());
  return err("failed to restart: " + os_error_text(errno));
}

}  // namespace quarn
