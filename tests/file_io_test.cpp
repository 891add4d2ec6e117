#include "util/file_io.h"

#include <gtest/gtest.h>

#include "test_support.h"

using namespace quarn;
using quarn::testing::read_file;
using quarn::testing::TempDir;
using quarn::testing::write_file;
namespace fs = std::filesystem;

namespace {

size_t entries_in(const fs::path& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

}  // namespace

TEST(ReadWholeFile, MissingFileIsNothingOtherFailuresAreErrors) {
  TempDir tmp;
  auto missing = read_whole_file(tmp.path() / "none.json");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());
  auto dir = read_whole_file(tmp.path());
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error(), "Is a directory (os error 21)");
  const std::string content(200000, 'z');
  write_file(tmp.path() / "big.json", content);
  auto big = read_whole_file(tmp.path() / "big.json");
  ASSERT_TRUE(big.ok() && big->has_value());
  EXPECT_EQ(**big, content);
}

TEST(WriteFileAtomic, ReplacesTheTargetAndLeavesNoTemporaryOnAnyOutcome) {
  TempDir tmp;
  const fs::path target = tmp.path() / "state.json";
  write_file(target, "old");
  // The content may come in pieces.
  auto failed = write_file_atomic(target, [](const auto& write) {
    write("{\"a\":");
    write("1}");
  });
  EXPECT_FALSE(failed);
  EXPECT_EQ(read_file(target), "{\"a\":1}");
  EXPECT_EQ(entries_in(tmp.path()), 1u);

  // The temporary file cannot be made: a write failure, the target untouched.
  auto no_dir = write_file_atomic(tmp.path() / "absent" / "state.json", "x");
  ASSERT_TRUE(no_dir);
  EXPECT_EQ(no_dir->stage, AtomicWriteFailure::Stage::Write);
  EXPECT_EQ(no_dir->text, "No such file or directory (os error 2)");

  // The rename fails (a directory is in the way): a commit failure, and the temporary is gone.
  fs::create_directories(tmp.path() / "occupied.json" / "inside");
  auto blocked = write_file_atomic(tmp.path() / "occupied.json", "x");
  ASSERT_TRUE(blocked);
  EXPECT_EQ(blocked->stage, AtomicWriteFailure::Stage::Commit);
  EXPECT_FALSE(fs::exists(tmp.path() / "occupied.json.tmp"));

  // A temporary of the caller's choice.
  EXPECT_FALSE(write_file_atomic(target, "new", tmp.path() / "state.json.tmp-1"));
  EXPECT_EQ(read_file(target), "new");
  EXPECT_FALSE(fs::exists(tmp.path() / "state.json.tmp-1"));
}
