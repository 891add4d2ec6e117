/*
 * Tests how named window records are saved to a state file in a directory, loaded back, parsed,
 * and checked against a monitor layout. The save tests check that each save replaces the whole
 * file and leaves no temporary file behind, whether it succeeds or fails. A missing directory is
 * not created. Load tests check that a missing file or directory gives an empty map, and that a
 * file cut short never yields a partial set of records. Parse tests separate text rejected as a
 * whole (no value) from single bad records that are dropped while the rest are kept.
 */
#include "shell/window_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support.h"

using namespace quarn;
using quarn::testing::read_file;
using quarn::testing::TempDir;
using quarn::testing::write_file;

namespace {

// Sets position and all four flags, with a negative x and maximized/decorations away from the
// defaults checked further down, so a round trip shows any field that is lost or reset.
WindowState placed_state() {
  WindowState s;
  s.width = 1234;
  s.height = 777;
  s.x = -40;
  s.y = 25;
  s.maximized = true;
  s.visible = true;
  s.decorations = false;
  s.fullscreen = false;
  return s;
}

}  // namespace

TEST(WindowStateFile, SaveThenLoadGivesTheSameRecords) {
  TempDir tmp;
  // No x or y is set, so the round trip also covers a record without a position.
  WindowState unplaced;
  unplaced.width = 600;
  unplaced.height = 480;
  unplaced.fullscreen = true;
  WindowStates states{{"main", placed_state()}, {"other", unplaced}};
  ASSERT_TRUE(save_window_states(tmp.path(), states).ok());
  EXPECT_EQ(load_window_states(tmp.path()), states);
  // Only the file itself is left behind, no temporary sibling.
  size_t entries = 0;
  // After a successful save the directory should hold only the state file.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(tmp.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(WindowStateFile, SaveReplacesTheWholeFile) {
  TempDir tmp;
  // The old file is longer than the new text, so writing in place without truncation would leave
  // stray bytes after the new JSON.
  write_file(tmp.path() / kWindowStateFileName, std::string(5000, ' ') + "{}");
  WindowStates states{{"main", placed_state()}};
  ASSERT_TRUE(save_window_states(tmp.path(), states).ok());
  EXPECT_EQ(read_file(tmp.path() / kWindowStateFileName), serialize_window_states(states));
}

TEST(WindowStateFile, MissingFileOrDirectoryGivesNoState) {
  TempDir tmp;
  EXPECT_TRUE(load_window_states(tmp.path()).empty());
  EXPECT_TRUE(load_window_states(tmp.path() / "absent").empty());
}

TEST(WindowStateFile, SaveIntoMissingDirectoryFailsAndLeavesNothing) {
  TempDir tmp;
  auto dir = tmp.path() / "absent";
  auto saved = save_window_states(dir, {{"main", placed_state()}});
  ASSERT_FALSE(saved.ok());
  EXPECT_NE(saved.error().find("failed to write window state: "), std::string::npos) << saved.error();
  // The failed save must not create the directory either.
  EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST(WindowStateFile, SaveOverADirectoryFailsAndRemovesItsTemporaryFile) {
  TempDir tmp;
  // A non-empty directory sits at the file's name, so the save cannot put its file there; one
  // entry left means the temporary file was removed.
  std::filesystem::create_directories(tmp.path() / kWindowStateFileName / "inside");
  ASSERT_FALSE(save_window_states(tmp.path(), {{"main", placed_state()}}).ok());
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(tmp.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(WindowStateFile, FileCutAtEveryLengthLoadsWholeOrNotAtAll) {
  TempDir tmp;
  WindowState wide = placed_state();
  wide.width = 2560;
  wide.maximized = true;
  WindowStates states{{"main", placed_state()}, {"settings \xC3\xA4", wide}, {"third", placed_state()}};
  // A real file, written by the program's own writer.
  ASSERT_TRUE(save_window_states(tmp.path(), states).ok());
  ASSERT_EQ(read_file(tmp.path() / kWindowStateFileName), serialize_window_states(states));
  // A text of 300+ bytes gives the loop many cut points, inside names, numbers and records.
  ASSERT_GT(serialize_window_states(states).size(), 300u);
  const std::string text = serialize_window_states(states);
  // Every prefix, from empty to complete, must load as nothing or as everything.
  for (size_t len = 0; len <= text.size(); ++len) {
    write_file(tmp.path() / kWindowStateFileName, text.substr(0, len));
    WindowStates loaded = load_window_states(tmp.path());
    EXPECT_TRUE(loaded.empty() || loaded == states) << "cut at " << len;
    // The complete record is only there once its closing brace is.
    if (len >= text.find_last_of('}') + 1) {
      EXPECT_EQ(loaded, states) << "cut at " << len;
    }
  }
}

// file_usable says whether parsing returns a map at all; has_main says whether the "main" record
// survived inside it.
struct ParseCase {
  const char* name;
  const char* text;
  bool file_usable;
  bool has_main;
};

TEST(WindowStateFile, ReadingRules) {
  // Bad top-level shape or trailing text rejects the file; a bad field inside "main" drops just
  // that record, and unknown keys are ignored.
  const ParseCase cases[] = {
      {"empty object", "{}", true, false},
      {"size only", R"({"main":{"width":800,"height":600}})", true, true},
      {"unknown keys ignored", R"({"main":{"width":800,"height":600,"scale":2}})", true, true},
      {"not JSON", "main=800x600", false, false},
      {"array", R"([{"width":800,"height":600}])", false, false},
      {"trailing text", R"({"main":{"width":800,"height":600}} x)", false, false},
      {"record not an object", R"({"main":[800,600]})", true, false},
      {"missing height", R"({"main":{"width":800}})", true, false},
      {"zero width", R"({"main":{"width":0,"height":600}})", true, false},
      {"negative height", R"({"main":{"width":800,"height":-1}})", true, false},
      {"fractional width", R"({"main":{"width":800.5,"height":600}})", true, false},
      {"huge width", R"({"main":{"width":18446744073709551615,"height":600}})", true, false},
      {"text width", R"({"main":{"width":"800","height":600}})", true, false},
      {"x without y", R"({"main":{"width":800,"height":600,"x":5}})", true, false},
      {"null y", R"({"main":{"width":800,"height":600,"x":5,"y":null}})", true, false},
      {"flag not boolean", R"({"main":{"width":800,"height":600,"maximized":1}})", true, false},
  };
  for (const auto& c : cases) {
    auto parsed = parse_window_states(c.text);
    EXPECT_EQ(parsed.has_value(), c.file_usable) << c.name;
    if (parsed) {
      EXPECT_EQ(parsed->count("main"), c.has_main ? 1u : 0u) << c.name;
    }
  }
}

TEST(WindowStateFile, OneBadRecordLeavesTheOthers) {
  // "bad" fails on its text width, yet "main" is still read, leaving exactly one record.
  auto parsed = parse_window_states(R"({"bad":{"width":"x"},"main":{"width":800,"height":600,"fullscreen":true}})");
  ASSERT_TRUE(parsed.has_value());
  ASSERT_EQ(parsed->size(), 1u);
  const WindowState& main = parsed->at("main");
  EXPECT_EQ(main.width, 800);
  // The file gives no x, so the position stays empty.
  EXPECT_FALSE(main.x.has_value());
  EXPECT_TRUE(main.fullscreen);
  // Flags the file leaves out keep their defaults.
  EXPECT_TRUE(main.visible);
  EXPECT_TRUE(main.decorations);
  EXPECT_FALSE(main.maximized);
}

TEST(WindowStatePosition, ReachableOnlyWhenTheTopEdgeIsOnAMonitor) {
  // The first monitor spans x 0..1920, y 0..1080; the second spans x 1920..3200, y 0..1024.
  const std::vector<ScreenRect> monitors{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  struct Case {
    const char* name;
    std::optional<int> x, y;
    bool reachable;
  } cases[] = {
      {"no position", std::nullopt, std::nullopt, false},
      {"inside the first", 100, 100, true},
      {"on the second", 2000, 500, true},
      {"hanging off the left with enough showing", -900, 0, true},
      {"off the left", -1000, 0, false},
      {"top edge above the screens", 100, -700, false},
      {"right of every monitor", 3300, 100, false},
      {"below the second's bottom", 2000, 1030, false},
  };
  // With width 1000, x=-900 gives an edge from -900 to 100, so 100 pixels lie on the first
  // monitor; x=-1000 ends at 0 and none do.
  for (const auto& c : cases) {
    WindowState s;
    s.width = 1000;
    s.height = 720;
    s.x = c.x;
    s.y = c.y;
    EXPECT_EQ(saved_position_reachable(s, monitors), c.reachable) << c.name;
  }
  WindowState s = placed_state();
  // The record has a position, but with no monitors it cannot be reachable.
  EXPECT_FALSE(saved_position_reachable(s, {}));
}
