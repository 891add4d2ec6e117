/*
 * Loads and saves the application's state as state.json. Reading parses with duplicate-key
 * tracking, rejects the file when a key this reader uses repeats, and then maps the JSON into
 * AppState, throwing Unreadable on any shape mismatch, which parse_state_file turns into nothing.
 * Store::load creates the directory, starts from the default state when there is no file, and
 * moves a file that cannot be parsed aside under a timestamped name. Store::mutate applies a
 * change under the state lock and writes the whole state with write_atomic before returning a
 * copy.
 */
#include "store.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/logging.h"
#include "util/errors.h"
#include "util/utf8.h"

namespace quarn {

namespace {

constexpr const char* kLogTarget = "app_lib::store";

ordered_json strings_to_json(const std::vector<std::string>& items) {
  ordered_json out = ordered_json::array();
  for (const auto& s : items) out.push_back(s);
  return out;
}

// ---- reading ----

struct Unreadable {};

const std::set<std::string> kStateKeys{"dev_root", "projects", "ignored", "issues", "agent_sessions"};
const std::set<std::string> kProjectKeys{"name", "path"};
const std::set<std::string> kCacheKeys{"fetched_at", "issues", "blocked_ids", "order", "archived_ids"};

// A repeated key rejects the file only where this reader uses it: a top-level state key, a
// project's name or path (a path of "projects" then "[]"), or a cache key under "issues". Repeats
// elsewhere, such as inside an issue record, are let through.
bool duplicate_is_fatal(const DuplicateKey& d) {
  const auto& p = d.path;
  if (p.empty()) return kStateKeys.count(d.key) != 0;
  if (p.size() == 2 && p[0] == "projects" && p[1] == "[]") return kProjectKeys.count(d.key) != 0;
  if (p.size() == 2 && p[0] == "issues") return kCacheKeys.count(d.key) != 0;
  return false;
}

// A single element that is not a string makes the whole file unreadable.
std::vector<std::string> read_strings(const json& v) {
  if (!v.is_array()) throw Unreadable{};
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    if (!item.is_string()) throw Unreadable{};
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::string read_string(const json& v) {
  if (!v.is_string()) throw Unreadable{};
  return v.get<std::string>();
}

// fetched_at and issues are required and fetched_at must parse as RFC 3339; the other keys are
// optional and keep their defaults. Issue entries are copied as they are, without being checked.
IssueCache read_cache(const json& v) {
  if (!v.is_object()) throw Unreadable{};
  IssueCache cache;
  auto fetched = v.find("fetched_at");
  auto issues = v.find("issues");
  if (fetched == v.end() || issues == v.end()) throw Unreadable{};
  auto time = parse_rfc3339(read_string(*fetched));
  if (!time) throw Unreadable{};
  cache.fetched_at = *time;
  if (!issues->is_array()) throw Unreadable{};
  cache.issues.assign(issues->begin(), issues->end());
  if (auto it = v.find("blocked_ids"); it != v.end()) cache.blocked_ids = read_strings(*it);
  // order is taken as any JSON value, without checking its shape.
  if (auto it = v.find("order"); it != v.end()) cache.order = *it;
  if (auto it = v.find("archived_ids"); it != v.end()) cache.archived_ids = read_strings(*it);
  return cache;
}

AppState read_state(const json& v) {
  if (!v.is_object()) throw Unreadable{};
  AppState state;
  // An absent dev_root and a null one both leave it unset.
  if (auto it = v.find("dev_root"); it != v.end() && !it->is_null()) state.dev_root = read_string(*it);
  if (auto it = v.find("projects"); it != v.end()) {
    if (!it->is_array()) throw Unreadable{};
    for (const auto& p : *it) {
      if (!p.is_object()) throw Unreadable{};
      auto name = p.find("name");
      auto path = p.find("path");
      if (name == p.end() || path == p.end()) throw Unreadable{};
      // A project missing either key rejects the whole file, not just that project.
      state.projects.push_back(Project{read_string(*name), read_string(*path)});
    }
  }
  if (auto it = v.find("ignored"); it != v.end()) state.ignored = read_strings(*it);
  if (auto it = v.find("issues"); it != v.end()) {
    if (!it->is_object()) throw Unreadable{};
    for (auto e = it->begin(); e != it->end(); ++e) state.issues[e.key()] = read_cache(e.value());
  }
  if (auto it = v.find("agent_sessions"); it != v.end()) {
    if (!it->is_object()) throw Unreadable{};
    // Each session record is kept as raw JSON.
    for (auto e = it->begin(); e != it->end(); ++e) state.agent_sessions[e.key()] = e.value();
  }
  return state;
}

std::string corrupt_suffix() {
  // state.json.corrupt-20261215T031826.123456789Z: a name per moment, sortable, no colons.
  std::string t = format_rfc3339(utc_now());
  // Only dashes and colons are dropped; the 'T', the '.' and the 'Z' stay.
  std::string out;
  for (char c : t)
    if (c != '-' && c != ':') out += c;
  return out;
}

}  // namespace

// All five keys are always written, empty lists included, so the file read back through read_cache
// gives the same lists.
ordered_json issue_cache_to_json(const IssueCache& cache) {
  ordered_json out = ordered_json::object();
  out["fetched_at"] = format_rfc3339(cache.fetched_at);
  ordered_json issues = ordered_json::array();
  for (const auto& issue : cache.issues) issues.push_back(to_ordered(issue));
  out["issues"] = std::move(issues);
  out["blocked_ids"] = strings_to_json(cache.blocked_ids);
  out["order"] = to_ordered(cache.order);
  out["archived_ids"] = strings_to_json(cache.archived_ids);
  return out;
}

ordered_json app_state_to_json(const AppState& state) {
  ordered_json out = ordered_json::object();
  // An unset dev_root is written as null, which read_state reads back as unset.
  out["dev_root"] = state.dev_root ? ordered_json(*state.dev_root) : ordered_json(nullptr);
  ordered_json projects = ordered_json::array();
  for (const auto& p : state.projects) {
    ordered_json project = ordered_json::object();
    project["name"] = p.name;
    project["path"] = p.path;
    projects.push_back(std::move(project));
  }
  out["projects"] = std::move(projects);
  out["ignored"] = strings_to_json(state.ignored);
  ordered_json issues = ordered_json::object();
  for (const auto& [path, cache] : state.issues) issues[path] = issue_cache_to_json(cache);
  out["issues"] = std::move(issues);
  ordered_json sessions = ordered_json::object();
  for (const auto& [key, record] : state.agent_sessions) sessions[key] = to_ordered(record);
  out["agent_sessions"] = std::move(sessions);
  return out;
}

std::string serialize_state_file(const AppState& state) { return dump_pretty(app_state_to_json(state)); }

// A parse failure, a repeated key that matters, or a shape mismatch all give nothing.
std::optional<AppState> parse_state_file(std::string_view text) {
  auto parsed = parse_json_tracking_duplicates(text);
  if (!parsed) return std::nullopt;
  for (const auto& d : parsed->duplicates)
    if (duplicate_is_fatal(d)) return std::nullopt;
  try {
    return read_state(parsed->value);
  } catch (const Unreadable&) {
    return std::nullopt;
  }
}

Status write_atomic(const std::filesystem::path& path, const AppState& state) {
  std::string text = serialize_state_file(state);
  std::filesystem::path tmp = path;
  // "state.json" becomes "state.json.tmp", one fixed name in the same directory, so the rename
  // below stays within one file system.
  tmp.replace_extension("json.tmp");
  // O_TRUNC discards anything left by an interrupted earlier write.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return err(os_error_text(errno));
  size_t written = 0;
  // Loops over short writes and retries on EINTR.
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved before close, which may overwrite it.
      int e = errno;
      ::close(fd);
      return err(os_error_text(e));
    }
    written += static_cast<size_t>(n);
  }
  // Flushed before the rename, so the file that takes the name already has its full contents on
  // disk.
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return err(os_error_text(e));
  }
  if (::close(fd) != 0) return err(os_error_text(errno));
  // The rename replaces state.json in one step, so a reader sees either the old file or the new
  // one.
  if (::rename(tmp.c_str(), path.c_str()) != 0) return err(os_error_text(errno));
  return ok_status();
}

Result<std::shared_ptr<Store>> Store::load(const std::filesystem::path& dir) {
  std::error_code ec;
  // create_directories also succeeds when the directory already exists.
  std::filesystem::create_directories(dir, ec);
  if (ec) return err(os_error_text(ec.value()));
  std::filesystem::path file = dir / "state.json";
  AppState state;
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // No file means a first run: the default state, with nothing written until the first mutate.
    // Any other open error fails the load.
    if (errno != ENOENT) return err(os_error_text(errno));
    return std::make_shared<Store>(file, std::move(state));
  }
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return err(os_error_text(e));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // Invalid UTF-8 fails the load outright and, unlike a parse failure, leaves the file where it
  // is.
  if (!is_valid_utf8(text)) return err("stream did not contain valid UTF-8");
  if (auto parsed = parse_state_file(text)) {
    state = std::move(*parsed);
  } else {
    // Keep the user's file for inspection instead of overwriting it with the default state.
    std::filesystem::path aside = file;
    aside += ".corrupt-" + corrupt_suffix();
    // When this rename fails the file stays in place, and the next successful mutate writes over
    // it.
    if (::rename(file.c_str(), aside.c_str()) == 0)
      log::warn(kLogTarget, "state.json could not be parsed; moved it to " + aside.string() +
                                " and started from the default state");
    else
      log::warn(kLogTarget, "state.json could not be parsed and could not be moved aside (" +
                                os_error_text(errno) + "); starting from the default state");
  }
  return std::make_shared<Store>(file, std::move(state));
}

Store::Store(std::filesystem::path file, AppState state) : file_(std::move(file)), state_(std::move(state)) {}

// Returns a copy taken under the lock; an empty guard throws Unrecoverable.
AppState Store::read() {
  auto guard = state_.lock();
  if (!guard) throw Unrecoverable("store mutex poisoned");
  return **guard;
}

// The change is applied in memory first and is not undone when the write fails: the error is
// returned but the changed state remains. The lock is held through the disk write, so reads and
// other mutations wait for it.
Result<AppState> Store::mutate(const std::function<void(AppState&)>& change) {
  auto guard = state_.lock();
  if (!guard) throw Unrecoverable("store mutex poisoned");
  change(**guard);
  Status written = write_atomic(file_, **guard);
  if (!written) return written.take_error();
  return **guard;
}

}  // namespace quarn
