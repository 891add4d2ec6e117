#pragma once
// The saved size, position and state flags of the application's windows, kept in
// `.window-state.json` in the application-data directory so that a window reopens where it was.
// The file maps each window's label to its record. Loading never fails: a missing, unreadable or
// malformed file gives no saved state, and the windows open with their configured defaults.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace quarn {

inline constexpr const char* kWindowStateFileName = ".window-state.json";

struct WindowState {
  // The window's size in logical pixels when it is neither maximized nor full-screen.
  int width = 0;
  int height = 0;
  // Its top-left corner in logical screen coordinates, when known.
  std::optional<int> x;
  std::optional<int> y;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool fullscreen = false;
  bool operator==(const WindowState&) const = default;
};

// By window label.
using WindowStates = std::map<std::string, WindowState>;

// The file's text for `states`.
std::string serialize_window_states(const WindowStates& states);

// The records of a file's text. Nothing when the text is not a JSON object; an entry that is not a
// well-formed record (a size that is missing, not a positive integer or absurdly large, a position
// with only one coordinate, a flag that is not a boolean) is left out, so that its window opens
// with its defaults.
std::optional<WindowStates> parse_window_states(std::string_view text);

// The saved records in `data_dir`; empty when there are none or the file cannot be used.
WindowStates load_window_states(const std::filesystem::path& data_dir);

// Replaces the file in `data_dir` with `states`: the text goes to a temporary sibling, is flushed
// to disk and renamed over the file, so a crash leaves either the old or the new file whole.
Status save_window_states(const std::filesystem::path& data_dir, const WindowStates& states);

struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Whether a window placed at the saved position would show enough of itself on one of `monitors`
// to be grabbed and moved (a saved position on a monitor that is gone would hide the window).
bool saved_position_reachable(const WindowState& state, const std::vector<ScreenRect>& monitors);

}  // namespace quarn
