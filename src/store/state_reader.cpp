#include "store/state_reader.h"

#include <simdjson.h>
#include <set>
#include <string>
#include <vector>

#include "store/deferred_reader.h"
#include "store/parsed_value.h"
#include "util/heap.h"
#include "util/json.h"
#include "util/time.h"
#include "util/utf8.h"

namespace quarn {

using store_internal::DeferredLists;
using store_internal::held_value;
using store_internal::kReservedLoadSize;
using store_internal::Undecided;

namespace {

// The tree reader's way out: the text is not a state file.
struct Unreadable {};

namespace dom = simdjson::dom;

// The file wraps the values it holds in at most three levels of its own (the root, the `issues` map
// and a cache, around the tracker's issue list), and every held value came in through a reader with
// the common limit.
constexpr size_t kStateFileMaxDepth = kMaxJsonDepth + 3;

const std::set<std::string> kStateKeys{"dev_root", "projects", "ignored", "issues", "agent_sessions"};
const std::set<std::string> kProjectKeys{"name", "path"};
const std::set<std::string> kCacheKeys{"fetched_at", "issues", "blocked_ids", "order", "archived_ids"};

bool duplicate_is_fatal(const DuplicateKey& d) {
  const auto& p = d.path;
  if (p.empty()) return kStateKeys.count(d.key) != 0;
  if (p.size() == 2 && p[0] == "projects" && p[1] == "[]") return kProjectKeys.count(d.key) != 0;
  if (p.size() == 2 && p[0] == "issues") return kCacheKeys.count(d.key) != 0;
  return false;
}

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
  if (auto it = v.find("order"); it != v.end()) cache.order = *it;
  if (auto it = v.find("archived_ids"); it != v.end()) cache.archived_ids = read_strings(*it);
  return cache;
}

AppState read_state(const json& v) {
  if (!v.is_object()) throw Unreadable{};
  AppState state;
  if (auto it = v.find("dev_root"); it != v.end() && !it->is_null()) state.dev_root = read_string(*it);
  if (auto it = v.find("projects"); it != v.end()) {
    if (!it->is_array()) throw Unreadable{};
    for (const auto& p : *it) {
      if (!p.is_object()) throw Unreadable{};
      auto name = p.find("name");
      auto path = p.find("path");
      if (name == p.end() || path == p.end()) throw Unreadable{};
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
    for (auto e = it->begin(); e != it->end(); ++e) state.agent_sessions[e.key()] = e.value();
  }
  return state;
}

}  // namespace

std::optional<AppState> read_state_file_by_tree(std::string_view text) {
  auto parsed = parse_json_tracking_duplicates(text, nullptr, kStateFileMaxDepth);
  if (!parsed) return std::nullopt;
  for (const auto& d : parsed->duplicates)
    if (duplicate_is_fatal(d)) return std::nullopt;
  try {
    return read_state(parsed->value);
  } catch (const Unreadable&) {
    return std::nullopt;
  }
}

namespace {

std::string typed_string(dom::element e) {
  if (!e.is_string()) throw Undecided{};
  return std::string(e.get_string().value_unsafe());
}

std::vector<std::string> typed_strings(dom::element e) {
  if (!e.is_array()) throw Undecided{};
  dom::array array = e.get_array().value_unsafe();
  std::vector<std::string> out;
  out.reserve(array.size());
  for (dom::element item : array) out.push_back(typed_string(item));
  return out;
}

dom::object typed_object(dom::element e) {
  if (!e.is_object()) throw Undecided{};
  return e.get_object().value_unsafe();
}

// Marks a field of a typed record as seen; a field seen twice is left to the tree reader.
void first_time(bool& seen) {
  if (seen) throw Undecided{};
  seen = true;
}

// With `deferred`, the issue list is left empty and its parsed array given there instead, for the
// load to make later.
IssueCache direct_cache(dom::element e, dom::array* deferred) {
  IssueCache cache;
  bool fetched = false, issues = false, blocked = false, order = false, archived = false;
  dom::object object = typed_object(e);
  for (dom::key_value_pair member : object) {
    std::string_view key = member.key;
    if (key == "fetched_at") {
      first_time(fetched);
      auto time = parse_rfc3339(typed_string(member.value));
      if (!time) throw Undecided{};
      cache.fetched_at = *time;
    } else if (key == "issues") {
      first_time(issues);
      if (!member.value.is_array()) throw Undecided{};
      dom::array array = member.value.get_array().value_unsafe();
      if (deferred) {
        *deferred = array;
        continue;
      }
      cache.issues.reserve(array.size());
      for (dom::element item : array) cache.issues.push_back(held_value(item));
    } else if (key == "blocked_ids") {
      first_time(blocked);
      cache.blocked_ids = typed_strings(member.value);
    } else if (key == "order") {
      first_time(order);
      cache.order = held_value(member.value);
    } else if (key == "archived_ids") {
      first_time(archived);
      cache.archived_ids = typed_strings(member.value);
    }
  }
  if (!fetched || !issues) throw Undecided{};
  return cache;
}
// With `deferred`, the caches' issue lists are left empty and their parsed arrays given there.
AppState direct_state(dom::element root, DeferredLists* deferred) {
  AppState state;
  bool root_seen = false, projects = false, ignored = false, issues = false, sessions = false;
  dom::object object = typed_object(root);
  for (dom::key_value_pair member : object) {
    std::string_view key = member.key;
    if (key == "dev_root") {
      first_time(root_seen);
      if (!member.value.is_null()) state.dev_root = typed_string(member.value);
    } else if (key == "projects") {
      first_time(projects);
      if (!member.value.is_array()) throw Undecided{};
      dom::array list = member.value.get_array().value_unsafe();
      for (dom::element p : list) {
        std::optional<std::string> name, path;
        dom::object fields = typed_object(p);
        for (dom::key_value_pair field : fields) {
          std::optional<std::string>* slot = field.key == "name" ? &name : field.key == "path" ? &path : nullptr;
          if (!slot) continue;
          if (*slot) throw Undecided{};
          *slot = typed_string(field.value);
        }
        if (!name || !path) throw Undecided{};
        state.projects.push_back(Project{std::move(*name), std::move(*path)});
      }
    } else if (key == "ignored") {
      first_time(ignored);
      state.ignored = typed_strings(member.value);
    } else if (key == "issues") {
      first_time(issues);
      dom::object caches = typed_object(member.value);
      for (dom::key_value_pair entry : caches) {
        dom::array list;
        if (!state.issues.try_emplace(std::string(entry.key), direct_cache(entry.value, deferred ? &list : nullptr))
                 .second)
          throw Undecided{};
        if (deferred) deferred->emplace(std::string(entry.key), list);
      }
    } else if (key == "agent_sessions") {
      first_time(sessions);
      dom::object records = typed_object(member.value);
      for (dom::key_value_pair entry : records)
        if (!state.agent_sessions.try_emplace(std::string(entry.key), held_value(entry.value)).second)
          throw Undecided{};
    }
  }
  return state;
}

// Parses a text followed by at least SIMDJSON_PADDING readable bytes with a prepared parser.
// False when the text is not well-formed JSON; sets `valid_utf8` when the text was read whole,
// which proves it valid UTF-8.
bool parse_prepared(dom::parser& parser, std::string_view text, bool& valid_utf8, dom::element& root) {
  if (parser.parse(text.data(), text.size(), /*realloc_if_needed=*/false).get(root) != simdjson::SUCCESS) return false;
  valid_utf8 = true;
  return true;
}

}  // namespace

namespace store_internal {

bool prepare_parser(dom::parser& parser, size_t size) {
  if (parser.allocate(size, kStateFileMaxDepth) != simdjson::SUCCESS) return false;
  if (parser.doc.allocate(size) != simdjson::SUCCESS) return false;
  if (size >= kReservedLoadSize) {
    // Each is at least this large: one index a byte, a tape word a byte, 5/3 string bytes a byte.
    advise_huge_pages(parser.implementation->structural_indexes.get(), size * sizeof(uint32_t));
    advise_huge_pages(parser.doc.tape.get(), size * sizeof(uint64_t));
    advise_huge_pages(parser.doc.string_buf.get(), size / 3 * 5);
  }
  return true;
}

std::optional<AppState> read_padded_deferred(dom::parser& parser, std::string_view text, bool& valid_utf8,
                                             DeferredLists& lists) {
  valid_utf8 = false;
  dom::element root;
  if (!parse_prepared(parser, text, valid_utf8, root)) return std::nullopt;
  try {
    return direct_state(root, &lists);
  } catch (const Undecided&) {
    lists.clear();
    return std::nullopt;
  }
}

}  // namespace store_internal

namespace {

// The direct reader over a text followed by at least SIMDJSON_PADDING readable bytes. Sets
// `valid_utf8` when the text was read whole, which proves it valid UTF-8.
std::optional<AppState> read_padded(std::string_view text, bool& valid_utf8) {
  valid_utf8 = false;
  dom::parser parser;
  if (!store_internal::prepare_parser(parser, text.size())) return std::nullopt;
  // A large state fills a lot of fresh memory with its records, which is cheaper in one step of
  // huge pages; they take about four times the file's size.
  std::optional<HeapReservation> heap;
  if (text.size() >= kReservedLoadSize) heap.emplace(5 * text.size());
  dom::element root;
  if (!parse_prepared(parser, text, valid_utf8, root)) return std::nullopt;
  try {
    return direct_state(root, nullptr);
  } catch (const Undecided&) {
    return std::nullopt;
  }
}

std::optional<AppState> parse_padded(std::string_view text, bool& valid_utf8) {
  if (auto state = read_padded(text, valid_utf8)) return state;
  if (!valid_utf8) valid_utf8 = is_valid_utf8(text);
  if (!valid_utf8) return std::nullopt;
  return read_state_file_by_tree(text);
}

}  // namespace

std::optional<AppState> read_state_file_direct(std::string_view text) {
  simdjson::padded_string padded(text);
  bool valid_utf8 = false;
  return read_padded(std::string_view(padded.data(), padded.size()), valid_utf8);
}

std::optional<AppState> parse_state_file(std::string_view text) {
  simdjson::padded_string padded(text);
  bool valid_utf8 = false;
  return parse_padded(std::string_view(padded.data(), padded.size()), valid_utf8);
}

}  // namespace quarn
