// The restart replaces the process with a fresh start of the same executable and command line.
// A forked child restarts this very test program, told by the environment to run only the probe
// below, which records the command line and the descriptors it was started with. The program that
// is started is the file at the path resolved when the command line was remembered, so a file put
// there since (an installed update) is what runs.
#include "shell/restart.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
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

namespace {

constexpr const char* kReplaceProbe = "QUARN_RESTART_REPLACE_PROBE";

}  // namespace

// Runs only inside a copy of this program started by the test below: the program resolves its
// path at start-up, then a new file is put in its place while it runs, then it restarts.
TEST(RestartProbe, RestartsAfterItsFileWasReplaced) {
  const char* replacement = std::getenv(kReplaceProbe);
  if (!replacement) GTEST_SKIP() << "only runs when started by RestartProcess";
  // Arguments that make the old program, were it started again, run no test.
  std::string arg0 = "quarn-under-test", arg1 = "--gtest_filter=NoSuchTest";
  std::array<char*, 2> argv{arg0.data(), arg1.data()};
  quarn::remember_command_line(2, argv.data());
  const auto self = quarn::installed_executable();
  ASSERT_EQ(::rename(replacement, self.c_str()), 0);
  std::fflush(stdout);
  auto restarted = quarn::restart_process();
  FAIL() << restarted.error();
}

TEST(RestartProcess, RunsTheFileAtThePathResolvedAtStartUp) {
  TempDir tmp;
  const auto app = tmp.path() / "app";
  const auto replacement = tmp.path() / "replacement";
  std::filesystem::copy_file("/proc/self/exe", app);
  std::filesystem::permissions(app, std::filesystem::perms(0755));
  quarn::testing::write_file(replacement, "#!/bin/sh\necho \"new version, $#: $1\"\n");
  std::filesystem::permissions(replacement, std::filesystem::perms(0755));

  auto run = quarn::testing::run_child(app, "app", "--gtest_filter=RestartProbe.RestartsAfterItsFileWasReplaced",
                                       {{kReplaceProbe, replacement.string()}});
  const std::string& output = run.output;
  EXPECT_TRUE(run.exited_zero()) << output;
  EXPECT_TRUE(output.ends_with("new version, 1: --gtest_filter=NoSuchTest\n")) << output;
}
