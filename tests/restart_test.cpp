// The restart replaces the process with a fresh start of the same executable and command line.
// A forked child restarts this very test program, told by the environment to run only the probe
// below, which records the command line and the descriptors it was started with.
#include "shell/restart.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "test_support.h"

using quarn::testing::read_file;
using quarn::testing::TempDir;

namespace {

constexpr const char* kProbeOutput = "QUARN_RESTART_PROBE_OUTPUT";
constexpr const char* kInheritedFd = "QUARN_RESTART_PROBE_FD";

}  // namespace

// Runs only inside the restarted child.
TEST(RestartProbe, RecordsItsCommandLine) {
  const char* out = std::getenv(kProbeOutput);
  if (!out) GTEST_SKIP() << "only runs when restarted by RestartProcess";
  std::string cmdline = read_file("/proc/self/cmdline");
  const char* fd_text = std::getenv(kInheritedFd);
  bool fd_open = fd_text && fcntl(std::atoi(fd_text), F_GETFD) != -1;
  std::ofstream(out, std::ios::binary) << cmdline << (fd_open ? "fd-open" : "fd-closed");
}

TEST(RestartProcess, StartsTheSameExecutableWithTheSameArguments) {
  TempDir tmp;
  const auto output = tmp.path() / "cmdline";
  std::vector<std::string> args = {"quarn-under-test", "--gtest_filter=RestartProbe.RecordsItsCommandLine",
                                   "an argument with spaces", ""};

  int fd = ::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY);  // a descriptor without close-on-exec
  ASSERT_GE(fd, 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv(kProbeOutput, output.c_str(), 1);
    ::setenv(kInheritedFd, std::to_string(fd).c_str(), 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    quarn::remember_command_line(static_cast<int>(argv.size()), argv.data());
    auto restarted = quarn::restart_process();
    ::_exit(restarted.ok() ? 3 : 4);  // reached only when the restart failed
  }
  ::close(fd);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  std::string expected;
  for (const auto& a : args) expected += a + '\0';
  EXPECT_EQ(read_file(output), expected + "fd-closed");
}
