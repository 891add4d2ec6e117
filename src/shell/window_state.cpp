#include "shell/window_state.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "util/errors.h"
#include "util/json.h"

namespace quarn {

namespace {

// Larger than any screen; a bigger value in the file is damage, not a window.
constexpr int64_t kMaxExtent = 100000;
// Coordinates beyond this are damage as well.
constexpr int64_t kMaxCoordinate = 1000000;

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
    if (!s.x || !s.y) return std::nullopt;
  }
  if (!read_flag(v, "maximized", s.maximized) || !read_flag(v, "visible", s.visible) ||
      !read_flag(v, "decorations", s.decorations) || !read_flag(v, "fullscreen", s.fullscreen))
    return std::nullopt;
  return s;
}

// A file descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the result (a failed close can mean lost data).
  int close_now() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(os_error_text(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return ok_status();
}

Status write_file_durably(const std::filesystem::path& tmp, std::string_view text) {
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) return err(os_error_text(errno));
  if (auto written = write_all(fd.get(), text); !written) return written;
  if (::fsync(fd.get()) != 0) return err(os_error_text(errno));
  if (fd.close_now() != 0) return err(os_error_text(errno));
  return ok_status();
}

}  // namespace

std::string serialize_window_states(const WindowStates& states) {
  ordered_json out = ordered_json::object();
  for (const auto& [label, s] : states) {
    ordered_json record;
    record["width"] = s.width;
    record["height"] = s.height;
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
  json v = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!v.is_object()) return std::nullopt;  // also the parser's "discarded" value on a syntax error
  WindowStates states;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (auto record = parse_record(it.value())) states.emplace(it.key(), *record);
  }
  return states;
}

WindowStates load_window_states(const std::filesystem::path& data_dir) {
  std::ifstream in(data_dir / kWindowStateFileName, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return {};
  return parse_window_states(text.str()).value_or(WindowStates{});
}

Status save_window_states(const std::filesystem::path& data_dir, const WindowStates& states) {
  const auto target = data_dir / kWindowStateFileName;
  // One temporary name per process, so two running instances never write into the same file.
  auto tmp = target;
  tmp += ".tmp-" + std::to_string(::getpid());
  if (auto written = write_file_durably(tmp, serialize_window_states(states)); !written) {
    ::unlink(tmp.c_str());
    return err("failed to write window state: " + written.error());
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return err("failed to write window state: " + os_error_text(e));
  }
  // Makes the rename itself durable; the file is whole either way, so a failure here is harmless.
  Fd dir(::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return ok_status();
}

bool saved_position_reachable(const WindowState& state, const std::vector<ScreenRect>& monitors) {
  if (!state.x || !state.y) return false;
  // Enough of the window's top edge to grab it: 64 by 32 pixels, or the whole window if smaller.
  const int64_t need_w = std::min(64, state.width), need_h = std::min(32, state.height);
  const int64_t left = *state.x, top = *state.y;
  const int64_t right = left + state.width, bottom = top + std::min(state.height, 32);
  for (const auto& m : monitors) {
    int64_t ix = std::min<int64_t>(right, int64_t(m.x) + m.width) - std::max<int64_t>(left, m.x);
    int64_t iy = std::min<int64_t>(bottom, int64_t(m.y) + m.height) - std::max<int64_t>(top, m.y);
    if (ix >= need_w && iy >= need_h) return true;
  }
  return false;
}

}  // namespace quarn
