#include "shell/logging.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <future>
#include <sstream>
#include <thread>

#include "test_support.h"

using namespace quarn;
using quarn::testing::read_file;
using quarn::testing::TempDir;

TEST(Logging, LineFormatIsUtc) {
  // 2026-12-15 03:04:05 UTC
  EXPECT_EQ(log::format_line(log::Level::Warn, "app_lib::commands::app", "pruning failed", 1797303845),
            "[2026-12-15][03:04:05][app_lib::commands::app][WARN] pruning failed");
  EXPECT_EQ(log::format_line(log::Level::Debug, "app_lib", "x", 0), "[1970-01-01][00:00:00][app_lib][DEBUG] x");
}

TEST(Logging, FullFileIsDeletedAndStartedAfresh) {
  TempDir tmp;
  log::set_stdout(false);
  log::open_file(tmp.path() / "logs", "app.log");
  std::string message(99, 'm');
  // Each line is well over 100 bytes; write past the limit.
  size_t written = 0;
  int lines = 0;
  while (written <= log::kFileSizeLimit) {
    log::info("t", message);
    written += log::format_line(log::Level::Info, "t", message, 0).size() + 1;
    ++lines;
  }
  auto size = std::filesystem::file_size(tmp.path() / "logs" / "app.log");
  EXPECT_LE(size, log::kFileSizeLimit);
  EXPECT_LT(size, written);
  std::string text = read_file(tmp.path() / "logs" / "app.log");
  // The new file starts with a whole line.
  EXPECT_EQ(text.rfind("[", 0), 0u);
  EXPECT_EQ(text.back(), '\n');
  log::open_file(tmp.path() / "other", "app.log");
}

// Standard output as a pipe that nobody reads: once the pipe is full, a blocking write would hold
// the logging thread (the desktop's main thread) for good. Logging goes on; the file keeps every
// line, and standard output gets whole lines in order until it fell behind.
TEST(Logging, AStandardOutputNobodyReadsNeverHoldsUpLogging) {
  TempDir tmp;
  log::set_stdout(false);
  log::open_file(tmp.path() / "logs", "app.log");
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  std::fflush(stdout);
  const int saved_stdout = dup(STDOUT_FILENO);
  ASSERT_GE(saved_stdout, 0);
  ASSERT_GE(dup2(pipe_fds[1], STDOUT_FILENO), 0);
  close(pipe_fds[1]);

  constexpr int kLines = 5000;  // some 300 KiB: several times what a pipe holds
  log::set_stdout(true);
  std::promise<void> logged;
  std::shared_future<void> done = logged.get_future().share();
  std::thread logger([&] {
    for (int i = 0; i < kLines; ++i) log::info("t", "line " + std::to_string(i) + " " + std::string(20, 'x'));
    logged.set_value();
  });
  const bool finished = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;

  // Read what reached the pipe (which lets a logger that was held up finish), until nothing is on
  // its way any more.
  fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
  std::string out;
  char buf[65536];
  for (bool last = false;;) {
    ssize_t n;
    while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    if (last) break;
    last = log::flush_stdout(std::chrono::milliseconds(20)) &&
           done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }
  logger.join();
  log::set_stdout(false);
  std::fflush(stdout);
  dup2(saved_stdout, STDOUT_FILENO);
  close(saved_stdout);
  close(pipe_fds[0]);

  EXPECT_TRUE(finished) << "logging waited for standard output";
  const std::string file = read_file(tmp.path() / "logs" / "app.log");
  EXPECT_NE(file.find("[t][INFO] line 4999 xxxx"), std::string::npos);
  EXPECT_EQ(file.back(), '\n');
  // Whole lines from the first one on, in order.
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), '\n');
  std::istringstream lines(out);
  std::string line;
  int expected = 0;
  while (std::getline(lines, line)) {
    const auto at = line.find("][t][INFO] line ");
    ASSERT_NE(at, std::string::npos) << line;
    EXPECT_EQ(std::stoi(line.substr(at + 16)), expected) << line;
    ++expected;
  }
  EXPECT_GT(expected, 0);
  log::open_file(tmp.path() / "other", "app.log");
}
