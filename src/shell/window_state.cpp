/*
 * Converts the saved window records between a label-keyed map and JSON text, reads and writes the
 * state file, and checks whether a saved position can still be reached. Parsing validates each
 * record on its own through read_int and read_flag and drops the bad ones instead of failing the
 * whole file. Serialization writes the same keys in a fixed order, and saving goes through
 * write_file_atomic with a temporary name per process.
 */
#include "shell/window_state.h"

#include <unistd.h>
#include <algorithm>

#include "util/errors.h"
#include "util/file_io.h"
#include "util/json.h"

namespace quarn {

namespace {

// Larger than any screen; a bigger value in the file is damage, not a window.
constexpr int64_t kMaxExtent = 100000;
// Coordinates beyond this are damage as well.
constexpr int64_t kMaxCoordinate = 1000000;

// Only integral JSON numbers count; an unsigned value above INT64_MAX is clamped to INT64_MAX so
// that it fails the range check instead of wrapping to a negative number. Every range the callers
// pass fits in int, so the final narrowing keeps the value.
std::optional<int> read_int(const json& object, const char* key, int64_t min, int64_t max) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  int64_t v = it->is_number_unsigned() ? static_cast<int64_t>(std::min<uint64_t>(it->get<uint64_t>(), INT64_MAX))
                                       : it->get<int64_t>();
  if (v < min || v > max) return std::nullopt;
  return static_cast<int>(v);
}

// A flag that is absent keeps its default; one that is present must be a boolean.
bool read_flag(const json& object, const char* key, bool& out) {
  auto it = object.find(key);
  if (it == object.end()) return true;
  if (!it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

// A record needs both sizes and either both coordinates or neither:
// {"width":800,"height":600,"x":10} is dropped.
std::optional<WindowState> parse_record(const json& v) {
  if (!v.is_object()) return std::nullopt;
  WindowState s;
  auto width = read_int(v, "width", 1, kMaxExtent);
  auto height = read_int(v, "height", 1, kMaxExtent);
  if (!width || !height) return std::nullopt;
  s.width = *width;
  s.height = *height;
  bool has_x = v.contains("x"), has_y = v.contains("y");
  if (has_x != has_y) return std::nullopt;
  if (has_x) {
    s.x = read_int(v, "x", -kMaxCoordinate, kMaxCoordinate);
    s.y = read_int(v, "y", -kMaxCoordinate, kMaxCoordinate);
    // Present coordinates that are not integers or lie beyond kMaxCoordinate drop the whole
    // record.
    if (!s.x || !s.y) return std::nullopt;
  }
  if (!read_flag(v, "maximized", s.maximized) || !read_flag(v, "visible", s.visible) ||
      !read_flag(v, "decorations", s.decorations) || !read_flag(v, "fullscreen", s.fullscreen))
    return std::nullopt;
  return s;
}

}  // namespace

std::string serialize_window_states(const WindowStates& states) {
  ordered_json out = ordered_json::object();
  for (const auto& [label, s] : states) {
    ordered_json record;
    record["width"] = s.width;
    record["height"] = s.height;
    // The position is written only when both coordinates are known, matching parse_record, which
    // rejects a lone coordinate.
    if (s.x && s.y) {
      record["x"] = *s.x;
      record["y"] = *s.y;
    }
    record["maximized"] = s.maximized;
    record["visible"] = s.visible;
    record["decorations"] = s.decorations;
    record["fullscreen"] = s.fullscreen;
    out[label] = std::move(record);
  }
  return dump_pretty(out) + "\n";
}

std::optional<WindowStates> parse_window_states(std::string_view text) {
  std::optional<json> parsed = parse_json_limited(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json& v = *parsed;
  WindowStates states;
  for (auto it = v.begin(); it != v.end(); ++it) {
    // A record that fails validation is skipped silently, and its label gets no entry.
    if (auto record = parse_record(it.value())) states.emplace(it.key(), *record);
  }
  return states;
}

WindowStates load_window_states(const std::filesystem::path& data_dir) {
  auto text = read_whole_file(data_dir / kWindowStateFileName);
  // A failed read or an absent file gives no saved state.
  if (!text || !*text) return {};
  // Text that is not a JSON object also gives no saved state.
  return parse_window_states(**text).value_or(WindowStates{});
}

Status save_window_states(const std::filesystem::path& data_dir, const WindowStates& states) {
  const auto target = data_dir / kWindowStateFileName;
  // One temporary name per process, so two running instances never write into the same file.
  auto tmp = target;
  // With process id 4321 the temporary file is ".window-state.json.tmp-4321" beside the target.
  tmp += ".tmp-" + std::to_string(::getpid());
  if (auto failed = write_file_atomic(target, serialize_window_states(states), tmp))
    return err("failed to write window state: " + failed->text);
  return ok_status();
}

bool saved_position_reachable(const WindowState& state, const std::vector<ScreenRect>& monitors) {
  if (!state.x || !state.y) return false;
  // Enough of the window's top edge to grab it: 64 by 32 pixels, or the whole window if smaller.
  const int64_t need_w = std::min(64, state.width), need_h = std::min(32, state.height);
  const int64_t left = *state.x, top = *state.y;
  const int64_t right = left + state.width, bottom = top + std::min(state.height, 32);
  for (const auto& m : monitors) {
    // The overlap is computed in 64 bits so that adding a width to a coordinate cannot overflow;
    // with no overlap it is zero or negative and fails the test.
    int64_t ix = std::min<int64_t>(right, int64_t(m.x) + m.width) - std::max<int64_t>(left, m.x);
    int64_t iy = std::min<int64_t>(bottom, int64_t(m.y) + m.height) - std::max<int64_t>(top, m.y);
    if (ix >= need_w && iy >= need_h) return true;
  }
  return false;
}

}  // namespace quarn
