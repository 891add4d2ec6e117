#include "shell/logging.h"

#include <gtest/gtest.h>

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
