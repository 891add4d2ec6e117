#include "store/store.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <simdjson.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "shell/logging.h"
#include "shell/runtime.h"
#include "util/errors.h"
#include "util/file_io.h"
#include "util/heap.h"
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

namespace dom = simdjson::dom;

// The held value of a parsed element (defined with the direct reader below).
json held_value(dom::element e);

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

std::string corrupt_suffix() {
  // state.json.corrupt-20261215T031826.123456789Z: a name per moment, sortable, no colons.
  std::string t = format_rfc3339(utc_now());
  std::string out;
  for (char c : t)
    if (c != '-' && c != ':') out += c;
  return out;
}

}  // namespace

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

namespace {

// Writes the state's text straight into one string, without first copying the whole state into an
// ordered JSON tree, in one of two layouts:
// - Pretty, the state file's: the layout of dump_pretty over app_state_to_json (two-space
//   indentation, ": " after keys);
// - Compact, the answers': the text of dump_compact over app_state_to_json (no white space).
// Held objects' keys come in their sorted order; strings and numbers are written exactly as the
// JSON helpers write them.
enum class Layout { Pretty, Compact };

template <Layout L>
class StateWriter {
 public:
  static constexpr bool kPretty = L == Layout::Pretty;
  static constexpr size_t kChunk = 1 << 20;

  // With a sink, the text is handed over in pieces of about kChunk bytes (and the rest by
  // finish()) instead of being kept whole.
  explicit StateWriter(std::function<void(std::string_view)> sink = {}) : sink_(std::move(sink)) {}

  std::string take() { return std::move(out_); }
  void reserve(size_t n) { out_.reserve(n); }
  void maybe_flush() {
    if (sink_ && out_.size() >= kChunk) {
      sink_(out_);
      out_.clear();
    }
  }
  void finish() {
    if (sink_) sink_(out_);
    out_.clear();
  }

  // Escapes as the JSON library does (without forcing ASCII): quotation mark, backslash, the
  // short escapes \b \f \n \r \t, other control characters as \u00xx with lower-case digits.
  void string(std::string_view s) {
    if (has_high_byte(s) && !is_valid_utf8(s)) {
      append_json_string(out_, s);  // invalid sequences replaced by U+FFFD
      return;
    }
    utf8_string(s);
  }

  // The same for a string known to be valid UTF-8 (as every string of a parsed document is).
  void utf8_string(std::string_view s) {
    out_ += '"';
    size_t run = 0;
    size_t i = 0;
    while (i < s.size()) {
      i = next_special(s, i);
      if (i == s.size()) break;
      unsigned char c = static_cast<unsigned char>(s[i]);
      out_.append(s.data() + run, i - run);
      run = ++i;
      switch (c) {
        case '"': out_.append("\\\"", 2); break;
        case '\\': out_.append("\\\\", 2); break;
        case '\b': out_.append("\\b", 2); break;
        case '\f': out_.append("\\f", 2); break;
        case '\n': out_.append("\\n", 2); break;
        case '\r': out_.append("\\r", 2); break;
        case '\t': out_.append("\\t", 2); break;
        default: {
          static const char* hex = "0123456789abcdef";
          char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
          out_.append(esc, 6);
        }
      }
    }
    out_.append(s.data() + run, s.size() - run);
    out_ += '"';
  }

  void value(const json& v, int indent) {
    switch (v.type()) {
      case json::value_t::object: {
        if (v.empty()) {
          out_ += "{}";
          return;
        }
        open('{');
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
          if (!first) next();
          first = false;
          key(it.key(), indent + 2);
          value(it.value(), indent + 2);
        }
        close('}', indent);
        return;
      }
      case json::value_t::array: {
        if (v.empty()) {
          out_ += "[]";
          return;
        }
        open('[');
        bool first = true;
        for (const auto& item : v) {
          if (!first) next();
          first = false;
          spaces(indent + 2);
          value(item, indent + 2);
        }
        close(']', indent);
        return;
      }
      case json::value_t::string:
        string(v.get_ref<const std::string&>());
        return;
      case json::value_t::boolean:
        out_ += v.get<bool>() ? "true" : "false";
        return;
      case json::value_t::number_integer:
        integer(v.get<int64_t>());
        return;
      case json::value_t::number_unsigned:
        integer(v.get<uint64_t>());
        return;
      case json::value_t::number_float:
        out_ += double_text(v.get<double>());
        return;
      default:
        out_ += "null";
        return;
    }
  }

  // Begins an object member: the indentation, the key and the colon.
  void key(std::string_view k, int indent) {
    spaces(indent);
    string(k);
    if constexpr (kPretty) out_.append(": ", 2);
    else out_ += ':';
  }
  // Opens a non-empty object or array.
  void open(char bracket) {
    out_ += bracket;
    if constexpr (kPretty) out_ += '\n';
  }
  // Between two members or elements.
  void next() {
    if constexpr (kPretty) out_.append(",\n", 2);
    else out_ += ',';
  }
  void close(char bracket, int indent) {
    if constexpr (kPretty) {
      out_ += '\n';
      spaces(indent);
    }
    out_ += bracket;
  }
  void spaces(int n) {
    if constexpr (kPretty) out_.append(static_cast<size_t>(n), ' ');
  }
  void strings(const std::vector<std::string>& items, int indent) {
    if (items.empty()) {
      out_ += "[]";
      return;
    }
    open('[');
    for (size_t i = 0; i < items.size(); ++i) {
      if (i) next();
      spaces(indent + 2);
      string(items[i]);
    }
    close(']', indent);
  }
  void raw(std::string_view text) { out_ += text; }

  // The text that value() gives for the held value of `e` (held_value), written straight from the
  // parsed document: an object whose keys come in strictly increasing order is written as it
  // stands, any other by way of its held value (which sorts the keys and keeps a repeated key's
  // last value).
  void dom_value(dom::element e, int indent) {
    switch (e.type()) {
      case dom::element_type::ARRAY: {
        dom::array array = e.get_array().value_unsafe();
        bool first = true;
        for (dom::element item : array) {
          if (first) open('[');
          else next();
          first = false;
          spaces(indent + 2);
          dom_value(item, indent + 2);
        }
        if (first) out_ += "[]";
        else close(']', indent);
        return;
      }
      case dom::element_type::OBJECT: {
        dom::object object = e.get_object().value_unsafe();
        std::string_view last;
        bool first = true;
        for (dom::key_value_pair member : object) {
          if (!first && !(last < member.key)) {
            value(held_value(e), indent);
            return;
          }
          first = false;
          last = member.key;
        }
        first = true;
        for (dom::key_value_pair member : object) {
          if (first) open('{');
          else next();
          first = false;
          spaces(indent + 2);
          utf8_string(member.key);
          if constexpr (kPretty) out_.append(": ", 2);
          else out_ += ':';
          dom_value(member.value, indent + 2);
        }
        if (first) out_ += "{}";
        else close('}', indent);
        return;
      }
      case dom::element_type::INT64:
        integer(e.get_int64().value_unsafe());  // the digits of the held value, signed or not
        return;
      case dom::element_type::UINT64:
        integer(e.get_uint64().value_unsafe());
        return;
      case dom::element_type::DOUBLE:
        out_ += double_text(e.get_double().value_unsafe());
        return;
      case dom::element_type::STRING:
        utf8_string(e.get_string().value_unsafe());
        return;
      case dom::element_type::BOOL:
        out_ += e.get_bool().value_unsafe() ? "true" : "false";
        return;
      case dom::element_type::NULL_VALUE:
        out_ += "null";
        return;
    }
    value(held_value(e), indent);
  }

 private:
  // Eight bytes at a time: any byte with the high bit set.
  static bool has_high_byte(std::string_view s) {
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
      uint64_t x;
      std::memcpy(&x, s.data() + i, 8);
      if (x & 0x8080808080808080ull) return true;
    }
    for (; i < s.size(); ++i)
      if (static_cast<unsigned char>(s[i]) >= 0x80) return true;
    return false;
  }
  // The index of the first byte at or after `i` that must be escaped (a control character, '"' or
  // '\\'), or the size.
  static size_t next_special(std::string_view s, size_t i) {
#if defined(__SSE2__)
    // Sixteen bytes at a time where the instructions are there (every x86-64 processor).
    const __m128i quote16 = _mm_set1_epi8('"');
    const __m128i slash16 = _mm_set1_epi8('\\');
    const __m128i control_max = _mm_set1_epi8(0x1F);
    for (; i + 16 <= s.size(); i += 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
      const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(x, control_max), control_max);  // x <= 0x1F
      const __m128i hit = _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(x, quote16), _mm_cmpeq_epi8(x, slash16)));
      if (const int mask = _mm_movemask_epi8(hit)) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    constexpr uint64_t ones = 0x0101010101010101ull;
    constexpr uint64_t highs = 0x8080808080808080ull;
    for (; i + 8 <= s.size(); i += 8) {
      uint64_t x;
      std::memcpy(&x, s.data() + i, 8);
      uint64_t quote = x ^ (ones * '"');
      uint64_t slash = x ^ (ones * '\\');
      // A byte below 0x20, or equal to one of the two (a zero byte after the xor), sets its high
      // bit here; bytes with their own high bit set are masked out by ~x.
      uint64_t hit = ((x - ones * 0x20) | (quote - ones) | (slash - ones)) & ~x & highs;
      if (hit) break;
    }
    for (; i < s.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (c < 0x20 || c == '"' || c == '\\') return i;
    }
    return i;
  }
  template <class I>
  void integer(I n) {
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, n);
    out_.append(buf, res.ptr);
  }

  std::function<void(std::string_view)> sink_;
  std::string out_;
};

// A cache's text in three pieces: up to its issue list, the list, and the rest.
template <Layout L>
void write_cache_head(StateWriter<L>& w, const IssueCache& cache, int indent) {
  w.open('{');
  w.key("fetched_at", indent + 2);
  w.string(format_rfc3339(cache.fetched_at));
  w.next();
  w.key("issues", indent + 2);
}

// A cache's issue list, in three steps so that a reader can write each issue as soon as it has it.
template <Layout L>
void write_issue_list_open(StateWriter<L>& w, bool empty) {
  if (empty) w.raw("[]");
  else w.open('[');
}

template <Layout L>
void write_issue_list_item(StateWriter<L>& w, const json& issue, bool first, int indent) {
  if (!first) w.next();
  w.spaces(indent + 4);
  w.value(issue, indent + 4);
  w.maybe_flush();
}

template <Layout L>
void write_issue_list_close(StateWriter<L>& w, bool empty, int indent) {
  if (!empty) w.close(']', indent + 2);
}

template <Layout L>
void write_cache_issues(StateWriter<L>& w, const IssueCache& cache, int indent) {
  write_issue_list_open(w, cache.issues.empty());
  for (size_t i = 0; i < cache.issues.size(); ++i) write_issue_list_item(w, cache.issues[i], i == 0, indent);
  write_issue_list_close(w, cache.issues.empty(), indent);
}

// The same text as write_cache_issues over the issue list that the readers hold for `list`.
template <Layout L>
void write_dom_issue_list(StateWriter<L>& w, dom::array list, int indent) {
  bool first = true;
  for (dom::element item : list) {
    if (first) write_issue_list_open(w, false);
    else w.next();
    first = false;
    w.spaces(indent + 4);
    w.dom_value(item, indent + 4);
    w.maybe_flush();
  }
  if (first) write_issue_list_open(w, true);
  else write_issue_list_close(w, false, indent);
}

template <Layout L>
void write_cache_tail(StateWriter<L>& w, const IssueCache& cache, int indent) {
  w.next();
  w.key("blocked_ids", indent + 2);
  w.strings(cache.blocked_ids, indent + 2);
  w.next();
  w.key("order", indent + 2);
  w.value(cache.order, indent + 2);
  w.next();
  w.key("archived_ids", indent + 2);
  w.strings(cache.archived_ids, indent + 2);
  w.close('}', indent);
}

template <Layout L>
void write_cache(StateWriter<L>& w, const IssueCache& cache, int indent) {
  write_cache_head(w, cache, indent);
  write_cache_issues(w, cache, indent);
  write_cache_tail(w, cache, indent);
}

// The indentation of a cache inside the state's `issues` map.
constexpr int kCacheIndent = 4;

// The state's text before the `issues` map's value, and after it.
template <Layout L>
void write_state_before_issues(StateWriter<L>& w, const AppState& state) {
  w.open('{');
  w.key("dev_root", 2);
  if (state.dev_root) w.string(*state.dev_root);
  else w.raw("null");
  w.next();
  w.key("projects", 2);
  if (state.projects.empty()) {
    w.raw("[]");
  } else {
    w.open('[');
    for (size_t i = 0; i < state.projects.size(); ++i) {
      if (i) w.next();
      w.spaces(4);
      w.open('{');
      w.key("name", 6);
      w.string(state.projects[i].name);
      w.next();
      w.key("path", 6);
      w.string(state.projects[i].path);
      w.close('}', 4);
    }
    w.close(']', 2);
  }
  w.next();
  w.key("ignored", 2);
  w.strings(state.ignored, 2);
  w.next();
  w.key("issues", 2);
}

template <Layout L>
void write_state_after_issues(StateWriter<L>& w, const AppState& state) {
  w.next();
  w.key("agent_sessions", 2);
  if (state.agent_sessions.empty()) {
    w.raw("{}");
  } else {
    w.open('{');
    bool first = true;
    for (const auto& [key, record] : state.agent_sessions) {
      if (!first) w.next();
      first = false;
      w.key(key, 4);
      w.value(record, 4);
    }
    w.close('}', 2);
  }
  w.close('}', 0);
}

// The `issues` map's text around its caches: its opening, each member's start (with `first`
// telling whether a separator goes before it), and its end.
template <Layout L>
void write_issues_open(StateWriter<L>& w, bool empty) {
  if (empty) w.raw("{}");
  else w.open('{');
}

template <Layout L>
void write_issues_member(StateWriter<L>& w, const std::string& path, bool first) {
  if (!first) w.next();
  w.key(path, kCacheIndent);
}

template <Layout L>
void write_issues_close(StateWriter<L>& w, bool empty) {
  if (!empty) w.close('}', 2);
}

template <Layout L>
void write_state(StateWriter<L>& w, const AppState& state) {
  write_state_before_issues(w, state);
  write_issues_open(w, state.issues.empty());
  bool first = true;
  for (const auto& [path, cache] : state.issues) {
    write_issues_member(w, path, first);
    first = false;
    write_cache(w, cache, kCacheIndent);
  }
  write_issues_close(w, state.issues.empty());
  write_state_after_issues(w, state);
}

// Room for texts, so that they are not moved while they grow: about 650 bytes an issue in the file,
// 520 in an answer.
constexpr size_t kPrettyBytesPerIssue = 700;
constexpr size_t kCompactBytesPerIssue = 560;

size_t text_size_estimate(const AppState& state, Layout layout) {
  size_t per_issue = layout == Layout::Pretty ? kPrettyBytesPerIssue : kCompactBytesPerIssue;
  size_t estimate = 4096;
  for (const auto& [path, cache] : state.issues) estimate += per_issue * cache.issues.size();
  return estimate;
}

}  // namespace

std::string serialize_state_file(const AppState& state) {
  StateWriter<Layout::Pretty> w;
  w.reserve(text_size_estimate(state, Layout::Pretty));
  write_state(w, state);
  return w.take();
}

std::string encode_app_state(const AppState& state) {
  StateWriter<Layout::Compact> w;
  w.reserve(text_size_estimate(state, Layout::Compact));
  write_state(w, state);
  return w.take();
}

std::string encode_issue_cache(const IssueCache& cache) {
  StateWriter<Layout::Compact> w;
  w.reserve(1024 + kCompactBytesPerIssue * cache.issues.size());
  write_cache(w, cache, 0);
  return w.take();
}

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

// The direct reader's way out: the text is not a plain, well-formed state file, and the tree
// reader decides it.
struct Undecided {};

// A held value as the tree reader builds it: non-negative integers unsigned, a key that occurs
// twice in one object holding its last value.
json held_value(dom::element e) {
  switch (e.type()) {
    case dom::element_type::ARRAY: {
      json out = json::array();
      auto& items = out.get_ref<json::array_t&>();
      dom::array array = e.get_array().value_unsafe();
      items.reserve(array.size());
      for (dom::element item : array) items.push_back(held_value(item));
      return out;
    }
    case dom::element_type::OBJECT: {
      json out = json::object();
      auto& members = out.get_ref<json::object_t&>();
      dom::object object = e.get_object().value_unsafe();
      for (dom::key_value_pair member : object) {
        // Keys mostly come sorted (this program writes them so): a key after the last one goes to
        // the end without a search.
        if (members.empty() || std::string_view(members.rbegin()->first) < member.key)
          members.emplace_hint(members.end(), std::string(member.key), held_value(member.value));
        else
          members.insert_or_assign(std::string(member.key), held_value(member.value));
      }
      return out;
    }
    case dom::element_type::INT64: {
      int64_t n = e.get_int64().value_unsafe();
      return n >= 0 ? json(static_cast<uint64_t>(n)) : json(n);
    }
    case dom::element_type::UINT64:
      return e.get_uint64().value_unsafe();
    case dom::element_type::DOUBLE:
      return e.get_double().value_unsafe();
    case dom::element_type::STRING:
      return std::string(e.get_string().value_unsafe());
    case dom::element_type::BOOL:
      return e.get_bool().value_unsafe();
    case dom::element_type::NULL_VALUE:
      return nullptr;
  }
  throw Undecided{};
}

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

// The parsed issue arrays of the caches, by project path.
using DeferredLists = std::map<std::string, dom::array>;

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
        if (!state.issues.try_emplace(std::string(entry.key), direct_cache(entry.value, deferred ? &list : nullptr)).second)
          throw Undecided{};
        if (deferred) deferred->emplace(std::string(entry.key), list);
      }
    } else if (key == "agent_sessions") {
      first_time(sessions);
      dom::object records = typed_object(member.value);
      for (dom::key_value_pair entry : records)
        if (!state.agent_sessions.try_emplace(std::string(entry.key), held_value(entry.value)).second) throw Undecided{};
    }
  }
  return state;
}

// From this size on, reading a state file reserves the memory of its records in one step.
constexpr size_t kReservedLoadSize = size_t{1} << 20;

// Makes the buffers of `parser` for parsing `text` (its index, and the document's tape and
// strings), before any reservation of the heap, so that they come from outside it.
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

// Parses a text followed by at least SIMDJSON_PADDING readable bytes with a prepared parser.
// False when the text is not well-formed JSON; sets `valid_utf8` when the text was read whole,
// which proves it valid UTF-8.
bool parse_prepared(dom::parser& parser, std::string_view text, bool& valid_utf8, dom::element& root) {
  if (parser.parse(text.data(), text.size(), /*realloc_if_needed=*/false).get(root) != simdjson::SUCCESS) return false;
  valid_utf8 = true;
  return true;
}

// The direct reader over a text followed by at least SIMDJSON_PADDING readable bytes. Sets
// `valid_utf8` when the text was read whole, which proves it valid UTF-8.
std::optional<AppState> read_padded(std::string_view text, bool& valid_utf8) {
  valid_utf8 = false;
  dom::parser parser;
  if (!prepare_parser(parser, text.size())) return std::nullopt;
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

// The direct reader for a load, with a prepared parser, over a text followed by at least
// SIMDJSON_PADDING readable bytes: the state without its caches' issue lists, whose parsed arrays
// it gives in `lists`; nothing when it leaves the text to the tree reader. Sets `valid_utf8` as
// read_padded does.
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

// A file's whole text in a block of the heap, followed by the padding that simdjson's parser
// reads past the end. A block of the heap rather than a mapping of its own: once the text is
// parsed and freed, its memory, already touched, serves what comes next (the first answer).
struct PaddedText {
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  std::unique_ptr<char[], Free> block;
  size_t size = 0;
  std::string_view text() const { return {block.get(), size}; }
};

// A state file open for reading, and its size when it was opened.
struct OpenedFile {
  Fd fd;
  size_t measured = 0;
};

// Nothing when the file does not exist.
Result<std::optional<OpenedFile>> open_state_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::optional<OpenedFile>();
    return err(os_error_text(errno));
  }
  struct stat st {};
  size_t measured = ::fstat(fd.get(), &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  return std::optional<OpenedFile>(OpenedFile{std::move(fd), measured});
}

// The whole text of an opened file, however much it grew since it was measured.
Result<PaddedText> read_padded_text(OpenedFile& file) {
  PaddedText out;
  auto make_room = [&out](size_t bytes) {
    void* larger = std::realloc(out.block.get(), bytes + simdjson::SIMDJSON_PADDING);
    if (!larger) throw std::bad_alloc();
    (void)out.block.release();
    out.block.reset(static_cast<char*>(larger));
  };
  size_t room = file.measured;
  make_room(room);
  for (;;) {
    char probe[1 << 16];
    // Into the text while it has room; past that (the file grew since it was measured) into a
    // small buffer first, which also tells the end of a file of exactly the measured size.
    char* into = out.size < room ? out.block.get() + out.size : probe;
    size_t want = out.size < room ? room - out.size : sizeof probe;
    ssize_t n = ::read(file.fd.get(), into, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(os_error_text(errno));
    }
    if (n == 0) break;
    if (into == probe) {
      room = std::max(room * 2, out.size + static_cast<size_t>(n));
      make_room(room);
      std::memcpy(out.block.get() + out.size, probe, static_cast<size_t>(n));
    }
    out.size += static_cast<size_t>(n);
  }
  std::memset(out.block.get() + out.size, 0, simdjson::SIMDJSON_PADDING);
  return out;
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

namespace {

// Turns the state file's text, given in pieces, into the answer text of the same state. The
// file's layout allows it without reading the JSON again: a line break occurs only between
// tokens (strings hold escaped ones), each line begins with indentation alone, and a line whose
// first string is followed by ": " begins with a key. Dropping the line breaks, the indentation
// and the blank after each key leaves exactly the compact text.
class CompactFromPretty {
 public:
  explicit CompactFromPretty(size_t expected) { out_.reserve(expected); }

  void feed(std::string_view piece) {
    size_t pos = 0;
    if (!carry_.empty()) {
      size_t nl = piece.find('\n');
      if (nl == std::string_view::npos) {
        carry_.append(piece);
        return;
      }
      carry_.append(piece.substr(0, nl));
      line(carry_);
      carry_.clear();
      pos = nl + 1;
    }
    for (;;) {
      const void* found = std::memchr(piece.data() + pos, '\n', piece.size() - pos);
      if (!found) {
        carry_.assign(piece.substr(pos));
        return;
      }
      size_t nl = static_cast<size_t>(static_cast<const char*>(found) - piece.data());
      line(piece.substr(pos, nl - pos));
      pos = nl + 1;
    }
  }

  std::string finish() {
    if (!carry_.empty()) line(carry_);
    carry_.clear();
    return std::move(out_);
  }

 private:
  void line(std::string_view l) {
    size_t i = 0;
    while (i < l.size() && l[i] == ' ') ++i;
    if (i < l.size() && l[i] == '"') {
      size_t j = i + 1;
      for (;;) {
        j = l.find_first_of("\"\\", j);
        if (j == std::string_view::npos) break;  // cannot happen in the file's text
        if (l[j] == '"') break;
        j += 2;
      }
      if (j != std::string_view::npos && l.substr(j + 1, 2) == ": ") {
        out_.append(l.data() + i, j + 2 - i);
        out_.append(l.data() + j + 3, l.size() - (j + 3));
        return;
      }
    }
    out_.append(l.data() + i, l.size() - i);
  }

  std::string out_;
  std::string carry_;
};

// The temporary sibling of the state file: state.json.tmp.
std::filesystem::path temporary_of(const std::filesystem::path& path) {
  std::filesystem::path tmp = path;
  tmp.replace_extension("json.tmp");
  return tmp;
}

}  // namespace

std::string compact_from_state_file(std::string_view file_text) {
  CompactFromPretty compact(file_text.size());
  compact.feed(file_text);
  return compact.finish();
}

Status write_atomic(const std::filesystem::path& path, const AppState& state) {
  // The text goes to the file in pieces while it is produced: no copy of the whole file in
  // memory, and each piece is still in the cache when it is written.
  auto failed = write_file_atomic(
      path,
      [&state](const auto& write) {
        StateWriter<Layout::Pretty> w([&write](std::string_view piece) { write(piece); });
        w.reserve(StateWriter<Layout::Pretty>::kChunk + (64 << 10));
        write_state(w, state);
        w.finish();
      },
      temporary_of(path));
  if (failed) return err(failed->text);
  return ok_status();
}

namespace {

bool same_number_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

bool same_text(const json& a, const json& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case json::value_t::object: {
      const auto& x = a.get_ref<const json::object_t&>();
      const auto& y = b.get_ref<const json::object_t&>();
      if (x.size() != y.size()) return false;
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
        if (i->first != j->first || !same_text(i->second, j->second)) return false;
      return true;
    }
    case json::value_t::array: {
      const auto& x = a.get_ref<const json::array_t&>();
      const auto& y = b.get_ref<const json::array_t&>();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i)
        if (!same_text(x[i], y[i])) return false;
      return true;
    }
    case json::value_t::string:
      return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case json::value_t::number_float:
      return same_number_bits(a.get<double>(), b.get<double>());
    default:
      return a == b;
  }
}

namespace {

// A fresh count for an issue list's content; one sequence for every store of the process, so that
// equal counts always mean the same content.
std::atomic<uint64_t> next_issue_version{1};

uint64_t new_issue_version() { return next_issue_version.fetch_add(1, std::memory_order_relaxed); }

template <Layout L>
std::string text_of(const std::function<void(StateWriter<L>&)>& write, size_t reserve = 0) {
  StateWriter<L> w;
  if (reserve) w.reserve(reserve);
  write(w);
  return w.take();
}

// Brings a cache's pieces of one layout in step with the cache.
template <Layout L>
void refresh_pieces(auto& pieces, const IssueCache& cache) {
  if (pieces.issues_stale) {
    pieces.issues = text_of<L>([&](auto& w) { write_cache_issues(w, cache, kCacheIndent); },
                               64 + (L == Layout::Pretty ? kPrettyBytesPerIssue : kCompactBytesPerIssue) * cache.issues.size());
    pieces.issues_stale = false;
  }
  if (pieces.rest_stale) {
    pieces.head = text_of<L>([&](auto& w) { write_cache_head(w, cache, kCacheIndent); });
    pieces.tail = text_of<L>([&](auto& w) { write_cache_tail(w, cache, kCacheIndent); });
    pieces.rest_stale = false;
  }
}

template <Layout L>
void refresh_outer(auto& outer, const AppState& state) {
  if (!outer.stale) return;
  outer.before = text_of<L>([&](auto& w) { write_state_before_issues(w, state); });
  outer.after = text_of<L>([&](auto& w) { write_state_after_issues(w, state); });
  outer.stale = false;
}

// Hands the state's text of one layout to `emit` piece by piece, from kept pieces that must be in
// step (refresh_pieces, refresh_outer): the same text as write_state's.
template <Layout L, class Texts, class Emit>
void emit_state(const AppState& state, const auto& outer, const Texts& texts, Emit&& emit) {
  constexpr bool pretty = L == Layout::Pretty;
  emit(std::string_view(outer.before));
  const bool empty = state.issues.empty();
  emit(std::string_view(text_of<L>([&](auto& w) { write_issues_open(w, empty); })));
  bool first = true;
  for (const auto& [path, text] : texts) {
    const auto& pieces = pretty ? text.pretty : text.compact;
    emit(std::string_view(text_of<L>([&](auto& w) { write_issues_member(w, path, first); })));
    first = false;
    emit(std::string_view(pieces.head));
    emit(std::string_view(pieces.issues));
    emit(std::string_view(pieces.tail));
  }
  emit(std::string_view(text_of<L>([&](auto& w) { write_issues_close(w, empty); })));
  emit(std::string_view(outer.after));
}

}  // namespace

// The making of a load's issue lists from the parsed document, on a few threads that take the
// caches in turn, in two steps: first the answer text of each list, which the load waits for;
// then the held value of every issue, which the load leaves behind. When all lists are made they
// are put into the state at once, under its lock.
struct Store::IssueListBuild {
  struct List {
    std::string path;
    dom::array items;
    std::vector<json> issues;
    std::string compact;
    std::string pretty;  // the list's text in the file, so that the first write need not make it
  };

  IssueListBuild() = default;

  ~IssueListBuild() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    changed.notify_all();
    for (auto& t : threads) t.join();
  }

  // Starts up to `helpers` threads, which wait for the lists (make_texts) and stay for both steps.
  // A load starts them before it reads a large file: started later, each would wait for the memory
  // map, which the threads started before it hold while they fill fresh memory. Fewer when the
  // system refuses more.
  void start_threads(size_t helpers) {
    threads.reserve(threads.size() + helpers);
    for (size_t i = 0; i < helpers; ++i) {
      try {
        threads.emplace_back([this] {
          {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [this] { return lists_given || stopping; });
            if (!lists_given) return;
          }
          make_some_texts();
          {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [this] { return lists_begun || stopping; });
          }
          make_some_lists();
        });
      } catch (const std::system_error&) {
        break;
      }
    }
  }

  // The threads a store of `lists` caches uses besides the caller's: one a core at most, no more
  // than there are lists, and no more than kMaxThreads in all (the work fills memory, which more
  // threads do not fill much faster, and each costs its start).
  static size_t helpers_for(size_t lists) {
    constexpr size_t kMaxThreads = 8;
    const size_t cores = available_cores();
    return std::min({cores, std::max<size_t>(lists, 1), kMaxThreads}) - 1;
  }

  // The first step, on the calling thread and the started ones: gives the answer texts of the
  // lists, by project path. Throws what making a text threw, as a load that makes everything at
  // once would. The store takes the held lists when they are made.
  std::vector<std::pair<std::string, std::string>> make_texts(Store& owner, std::unique_ptr<dom::parser> parsed,
                                                              const DeferredLists& read_lists, StoreLoadHooks load_hooks) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      store = &owner;
      parser = std::move(parsed);
      hooks = std::move(load_hooks);
      count = texts_left = lists_left = read_lists.size();
      lists.reserve(count);
      for (const auto& [path, items] : read_lists) lists.push_back(List{path, items, {}, {}, {}});
      lists_given = true;
    }
    changed.notify_all();
    make_some_texts();
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return texts_left == 0; });
    if (text_failure) std::rethrow_exception(text_failure);
    std::vector<std::pair<std::string, std::string>> texts;
    texts.reserve(count);
    for (List& list : lists) texts.emplace_back(list.path, std::move(list.compact));
    return texts;
  }

  // Lets the threads go on to the held values (the second step).
  void begin_lists() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (lists_begun) return;
      lists_begun = true;
    }
    changed.notify_all();
  }

  // Throws Unrecoverable when making the lists has failed.
  void throw_if_failed() {
    std::lock_guard<std::mutex> lock(mutex);
    if (done && failure) throw Unrecoverable(failure_message(failure_text));
  }

  // Waits until the lists are in place, making some of them meanwhile; throws Unrecoverable when
  // making them failed.
  void wait() {
    begin_lists();
    make_some_lists();
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return done; });
    if (failure) throw Unrecoverable(failure_message(failure_text));
  }

 private:
  static std::string failure_message(const std::string& fault) {
    return "the issue lists of state.json could not be made: " + fault;
  }

  void make_some_texts() {
    for (;;) {
      const size_t i = next_text.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      List& list = lists[i];
      try {
        if (!failed.load(std::memory_order_relaxed)) {
          if (hooks.before_issue_text) hooks.before_issue_text(list.path);
          // The text's room comes from this thread's heap: its first touch of each page costs this
          // thread, not the caller.
          StateWriter<Layout::Compact> w;
          w.reserve(64 + kCompactBytesPerIssue * list.items.size());
          write_dom_issue_list(w, list.items, kCacheIndent);
          list.compact = w.take();
        }
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!text_failure) text_failure = std::current_exception();
        failed.store(true, std::memory_order_relaxed);
      }
      std::lock_guard<std::mutex> lock(mutex);
      if (--texts_left == 0) changed.notify_all();
    }
  }

  void make_some_lists() {
    for (;;) {
      const size_t i = next_list.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      List& list = lists[i];
      try {
        if (!failed.load(std::memory_order_relaxed) && !stop_requested()) {
          if (hooks.before_issue_list) hooks.before_issue_list(list.path);
          list.issues.reserve(list.items.size());
          for (dom::element item : list.items) list.issues.push_back(held_value(item));
          StateWriter<Layout::Pretty> w;
          w.reserve(64 + kPrettyBytesPerIssue * list.items.size());
          write_dom_issue_list(w, list.items, kCacheIndent);
          list.pretty = w.take();
        }
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!failure) failure = std::current_exception();
        failed.store(true, std::memory_order_relaxed);
      }
      bool last = false;
      {
        std::lock_guard<std::mutex> lock(mutex);
        last = --lists_left == 0;
      }
      if (last) finish();
    }
  }

  bool stop_requested() {
    std::lock_guard<std::mutex> lock(mutex);
    return stopping;
  }

  // On the thread that made the last list.
  void finish() {
    std::exception_ptr fault;
    bool stop = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      fault = failure;
      stop = stopping;
    }
    if (!fault && !stop) {
      try {
        install();
      } catch (...) {
        fault = std::current_exception();
      }
    }
    std::string fault_text;
    if (fault) {
      try {
        std::rethrow_exception(fault);
      } catch (const std::exception& e) {
        fault_text = e.what();
      } catch (...) {
        fault_text = "unknown fault";
      }
      log::error(kLogTarget, failure_message(fault_text));
    }
    // The parsed document is no longer needed; no thread reads it any more.
    parser.reset();
    {
      std::lock_guard<std::mutex> lock(mutex);
      failure = fault;
      failure_text = std::move(fault_text);
      done = true;
    }
    changed.notify_all();
  }

  void install() {
    auto guard = store->held_.lock();
    if (!guard) throw Unrecoverable("store mutex poisoned");
    Held& held = **guard;
    for (List& list : lists) {
      held.state.issues.at(list.path).issues = std::move(list.issues);
      // Nothing has changed the state since the load, so the file's text of the list is in step.
      if (auto text = held.texts.find(list.path); text != held.texts.end()) {
        text->second.pretty.issues = std::move(list.pretty);
        text->second.pretty.issues_stale = false;
      }
    }
    held.issue_lists_pending = false;
  }

  // Given by make_texts, before the threads are let on to the lists, and not changed after.
  Store* store = nullptr;
  std::unique_ptr<dom::parser> parser;  // the document that `lists` points into (reset by finish)
  StoreLoadHooks hooks;
  size_t count = 0;
  std::vector<List> lists;
  std::vector<std::thread> threads;

  std::atomic<size_t> next_text{0}, next_list{0};
  std::atomic<bool> failed{false};

  std::mutex mutex;
  std::condition_variable changed;
  size_t texts_left = 0, lists_left = 0;
  bool lists_given = false, lists_begun = false, stopping = false, done = false;
  std::exception_ptr text_failure, failure;
  std::string failure_text;
};

Result<std::shared_ptr<Store>> Store::load(const std::filesystem::path& dir, StoreLoadHooks hooks) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return err(os_error_text(ec.value()));
  std::filesystem::path file = dir / "state.json";
  AppState state;
  auto opened = open_state_file(file);
  if (!opened) return opened.take_error();
  if (!*opened) return std::make_shared<Store>(file, std::move(state));
  const size_t measured = (*opened)->measured;
  // The parser's buffers first, outside the heap that the reservation grows: they go when the
  // issue lists are made.
  auto parser = std::make_unique<dom::parser>();
  bool prepared = prepare_parser(*parser, measured);
  // A large state's text fills a lot of fresh memory, which is cheaper in one step of huge pages;
  // once parsed, its memory serves the first answer. (The threads fill their own.)
  std::optional<HeapReservation> heap;
  auto build = std::make_unique<IssueListBuild>();
  if (measured >= kReservedLoadSize) {
    heap.emplace(measured + measured / 4);
    build->start_threads(IssueListBuild::helpers_for(SIZE_MAX));
  }
  auto read = read_padded_text(**opened);
  if (!read) return read.take_error();
  const std::string_view text = read->text();
  if (text.size() > measured && prepared) prepared = prepare_parser(*parser, text.size());
  bool valid_utf8 = false;
  DeferredLists lists;
  std::optional<AppState> direct;
  if (prepared) direct = read_padded_deferred(*parser, text, valid_utf8, lists);
  if (direct) {
    auto store = std::make_shared<Store>(file, std::move(*direct));
    if (lists.empty()) return store;
    if (measured < kReservedLoadSize) build->start_threads(IssueListBuild::helpers_for(lists.size()));
    store->build_ = std::move(build);
    auto texts = store->build_->make_texts(*store, std::move(parser), lists, std::move(hooks));
    // The text is parsed: its memory serves the first answer.
    *read = PaddedText{};
    {
      auto guard = store->held_.lock();
      Held& held = **guard;
      sync_texts(held);
      for (auto& [path, compact] : texts) {
        CachePieces& pieces = held.texts.at(path).compact;
        pieces.issues = std::move(compact);
        pieces.issues_stale = false;
      }
      held.issue_lists_pending = true;
    }
    // The held lists are begun now rather than after the first answer: the answer comes no later
    // (measured), and in the application the lists are ready before the interface asks for them.
    store->build_->begin_lists();
    return store;
  }
  if (!valid_utf8) valid_utf8 = is_valid_utf8(text);
  if (valid_utf8)
    if (auto parsed = read_state_file_by_tree(text)) return std::make_shared<Store>(file, std::move(*parsed));
  // Keep the user's file for inspection instead of overwriting it with the default state.
  const char* why = valid_utf8 ? "could not be parsed" : "is not valid UTF-8";
  std::filesystem::path aside = file;
  aside += ".corrupt-" + corrupt_suffix();
  if (::rename(file.c_str(), aside.c_str()) == 0)
    log::warn(kLogTarget, std::string("state.json ") + why + "; moved it to " + aside.string() +
                              " and started from the default state");
  else
    log::warn(kLogTarget, std::string("state.json ") + why + " and could not be moved aside (" +
                              os_error_text(errno) + "); starting from the default state");
  return std::make_shared<Store>(file, std::move(state));
}

Store::Store(std::filesystem::path file, AppState state) : file_(std::move(file)), held_(Held{std::move(state), {}, {}, {}, false}) {}

Store::~Store() {
  // The threads that make the issue lists use the held state: they end first.
  build_.reset();
}

void Store::await_issue_lists() {
  if (build_) build_->wait();
}

bool Store::compact_issue_texts_kept(const Held& held) {
  if (held.texts.size() != held.state.issues.size()) return false;
  for (const auto& [path, text] : held.texts)
    if (text.compact.issues_stale) return false;
  return true;
}

void Store::sync_texts(Held& held) {
  // Both maps are ordered by the same key: one walk drops the texts of caches that are gone and
  // adds those of new ones, with a new count.
  auto t = held.texts.begin();
  for (const auto& entry : held.state.issues) {
    const std::string& path = entry.first;
    while (t != held.texts.end() && t->first < path) t = held.texts.erase(t);
    if (t == held.texts.end() || t->first != path) t = held.texts.emplace_hint(t, path, CacheText{new_issue_version(), {}, {}});
    ++t;
  }
  held.texts.erase(t, held.texts.end());
}

void Store::forget_texts(Held& held) {
  held.texts.clear();
  held.pretty_outer.stale = held.compact_outer.stale = true;
}

std::vector<uint64_t> Store::issue_versions(Held& held) {
  sync_texts(held);
  std::vector<uint64_t> versions;
  versions.reserve(held.texts.size());
  for (const auto& [path, text] : held.texts) versions.push_back(text.issues_version);
  return versions;
}

std::string Store::answer_text(Held& held) {
  sync_texts(held);
  refresh_outer<Layout::Compact>(held.compact_outer, held.state);
  size_t size = 0;
  {
    auto cache = held.state.issues.begin();
    for (auto& [path, text] : held.texts) {
      refresh_pieces<Layout::Compact>(text.compact, (cache++)->second);
    }
  }
  auto count = [&size](std::string_view piece) { size += piece.size(); };
  emit_state<Layout::Compact>(held.state, held.compact_outer, held.texts, count);
  std::string out;
  out.reserve(size);
  emit_state<Layout::Compact>(held.state, held.compact_outer, held.texts,
                              [&out](std::string_view piece) { out.append(piece); });
  return out;
}

std::string Store::cache_answer_text(Held& held, const std::string& project_path) {
  sync_texts(held);
  auto cache = held.state.issues.find(project_path);
  if (cache == held.state.issues.end()) return "null";
  CachePieces& pieces = held.texts.find(project_path)->second.compact;
  refresh_pieces<Layout::Compact>(pieces, cache->second);
  std::string out;
  out.reserve(pieces.head.size() + pieces.issues.size() + pieces.tail.size());
  out.append(pieces.head).append(pieces.issues).append(pieces.tail);
  return out;
}

Status Store::write_file(Held& held) {
  sync_texts(held);
  refresh_outer<Layout::Pretty>(held.pretty_outer, held.state);
  {
    auto cache = held.state.issues.begin();
    for (auto& [path, text] : held.texts) refresh_pieces<Layout::Pretty>(text.pretty, (cache++)->second);
  }
  auto failed = write_file_atomic(
      file_,
      [&held](const auto& write) {
        // Small pieces (keys, separators) are gathered, so that each write to the file is large.
        std::string small;
        small.reserve(64 << 10);
        auto emit = [&](std::string_view piece) {
          if (small.size() + piece.size() <= small.capacity()) {
            small.append(piece);
            return;
          }
          if (!small.empty()) write(std::string_view(small));
          small.clear();
          if (piece.size() <= small.capacity()) small.append(piece);
          else write(piece);
        };
        emit_state<Layout::Pretty>(held.state, held.pretty_outer, held.texts, emit);
        if (!small.empty()) write(std::string_view(small));
      },
      temporary_of(file_));
  if (failed) return err(failed->text);
  return ok_status();
}

AppState Store::read() {
  await_issue_lists();
  auto guard = held_.lock();
  if (!guard) throw Unrecoverable("store mutex poisoned");
  return (*guard)->state;
}

std::map<std::string, json> Store::agent_sessions() {
  auto guard = held_.lock();
  if (!guard) throw Unrecoverable("store mutex poisoned");
  return (*guard)->state.agent_sessions;
}

std::string Store::encoded() {
  if (build_) build_->throw_if_failed();
  {
    auto guard = held_.lock();
    if (!guard) throw Unrecoverable("store mutex poisoned");
    Held& held = **guard;
    // While the load's issue lists are being made, the state has not changed since the load,
    // which kept the answer texts of all of them: the answer needs no issue list itself.
    if (!held.issue_lists_pending || compact_issue_texts_kept(held)) {
      std::string answer = answer_text(held);
      const bool pending = held.issue_lists_pending;
      guard.reset();
      // The issue lists are made after the first answer at the latest.
      if (pending) build_->begin_lists();
      return answer;
    }
  }
  await_issue_lists();
  auto guard = held_.lock();
  if (!guard) throw Unrecoverable("store mutex poisoned");
  return answer_text(**guard);
}

std::optional<std::string> Store::encoded_if(const std::function<bool(const AppState&)>& keep) {
  await_issue_lists();
  auto guard = held_.lock();
  if (!guard) throw Unrecoverable("store mutex poisoned");
  if (!keep((*guard)->state)) return std::nullopt;
  return answer_text(**guard);
}

Result<AppState> Store::mutate(const std::function<void(AppState&)>& change) {
  await_issue_lists();
  auto guard = held_.lock();
  if (!guard) throw Unrecoverable("store mutex poisoned");
  Held& held = **guard;
  forget_texts(held);
  change(held.state);
  Status written = write_file(held);
  if (!written) return written.take_error();
  return held.state;
}

Result<std::string> Store::mutate_encoded(const std::function<void(AppState&)>& change) {
  await_issue_lists();
  auto guard = held_.lock();
  if (!guard) throw Unrecoverable("store mutex poisoned");
  Held& held = **guard;
  forget_texts(held);
  change(held.state);
  Status written = write_file(held);
  if (!written) return written.take_error();
  return answer_text(held);
}

Status Store::update(const std::function<void(AppState&)>& change) {
  await_issue_lists();
  auto guard = held_.lock();
  if (!guard) throw Unrecoverable("store mutex poisoned");
  Held& held = **guard;
  forget_texts(held);
  change(held.state);
  return write_file(held);
}

Result<std::string> Store::change_registry(const std::function<void(RegistryEdit&)>& change) {
  await_issue_lists();
  auto guard = held_.lock();
  if (!guard) throw Unrecoverable("store mutex poisoned");
  Held& held = **guard;
  held.pretty_outer.stale = held.compact_outer.stale = true;
  RegistryEdit edit(held.state);
  change(edit);
  if (edit.caches_cut()) forget_texts(held);
  Status written = write_file(held);
  if (!written) return written.take_error();
  return answer_text(held);
}

void Store::change_cache(Held& held, const std::string& project_path, const CacheChange& change) {
  sync_texts(held);
  auto& caches = held.state.issues;
  auto it = caches.find(project_path);
  std::optional<IssueCache> slot;
  if (it != caches.end()) slot = std::move(it->second);
  CacheChanged changed = change(slot);
  if (!slot) {
    if (it != caches.end()) caches.erase(it);
    return;  // its texts go with the next sync
  }
  if (it == caches.end()) {
    caches.emplace(project_path, std::move(*slot));
    return;  // new texts, all to be made, come with the next sync
  }
  it->second = std::move(*slot);
  CacheText& text = held.texts.find(project_path)->second;
  if (changed.issues) {
    text.issues_version = new_issue_version();
    text.pretty.issues_stale = text.compact.issues_stale = true;
  }
  if (changed.rest) text.pretty.rest_stale = text.compact.rest_stale = true;
}

Status Store::update_cache(const std::string& project_path, const CacheChange& change) {
  await_issue_lists();
  auto guard = held_.lock();
  if (!guard) throw Unrecoverable("store mutex poisoned");
  Held& held = **guard;
  change_cache(held, project_path, change);
  return write_file(held);
}

Result<std::string> Store::update_cache_encoded(const std::string& project_path, const CacheChange& change) {
  await_issue_lists();
  auto guard = held_.lock();
  if (!guard) throw Unrecoverable("store mutex poisoned");
  Held& held = **guard;
  change_cache(held, project_path, change);
  Status written = write_file(held);
  if (!written) return written.take_error();
  return cache_answer_text(held, project_path);
}

}  // namespace quarn
