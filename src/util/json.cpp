/*
 * Converts JSON values to text with its own writer and reads text through the JSON library with
 * added checks. to_ordered copies a value into the insertion-ordered type. write_value serialises
 * it compactly or with two-space indentation. Each reader goes through guarded: prepare rejects a
 * byte-order mark, enforces a nesting limit and rewrites lone surrogate escapes, and library
 * exceptions become messages that give a byte offset. parse_json_tracking_duplicates adds a parser
 * callback that records every repeated key with the path to its object. describe_json names a
 * value for error messages.
 */
#include "util/json.h"

#include <set>

#include "util/utf8.h"

namespace quarn {

ordered_json to_ordered(const json& value) {
  switch (value.type()) {
    case json::value_t::object: {
      ordered_json out = ordered_json::object();
      // Keys go into the ordered copy in the order the source object iterates them.
      for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = to_ordered(it.value());
      return out;
    }
    case json::value_t::array: {
      ordered_json out = ordered_json::array();
      for (const auto& v : value) out.push_back(to_ordered(v));
      return out;
    }
    case json::value_t::string:
      return value.get_ref<const std::string&>();
    case json::value_t::boolean:
      return value.get<bool>();
    case json::value_t::number_integer:
      return value.get<int64_t>();
    case json::value_t::number_unsigned:
      return value.get<uint64_t>();
    case json::value_t::number_float:
      return value.get<double>();
    default:
      // Every other type, including null, becomes null.
      return nullptr;
  }
}

// ---- writing ----

namespace {

template <class J>
void write_value(std::string& out, const J& v, int indent, int level) {
  // Writes a line break and then level times indent spaces, so indent 2 at level 3 gives six
  // spaces.
  auto newline = [&](int lvl) {
    out += '\n';
    out.append(static_cast<size_t>(indent) * static_cast<size_t>(lvl), ' ');
  };
  switch (v.type()) {
    case json::value_t::object: {
      // Empty containers stay on one line as "{}" or "[]", even in pretty mode.
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        // With indent 2, {"a":[1]} comes out as "{\n  \"a\": [\n    1\n  ]\n}": each member on its
        // own line one level deeper, and the closing bracket back at the parent's level.
        if (indent > 0) newline(level + 1);
        append_json_string(out, it.key());
        out += indent > 0 ? ": " : ":";
        write_value(out, it.value(), indent, level + 1);
      }
      if (indent > 0) newline(level);
      out += '}';
      return;
    }
    case json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        if (indent > 0) newline(level + 1);
        write_value(out, item, indent, level + 1);
      }
      if (indent > 0) newline(level);
      out += ']';
      return;
    }
    case json::value_t::string:
      // The `template` keyword is needed because J is a template parameter.
      append_json_string(out, v.template get_ref<const std::string&>());
      return;
    case json::value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      return;
    case json::value_t::number_integer:
      append_json_integer(out, v.template get<int64_t>());
      return;
    case json::value_t::number_unsigned:
      // Signed and unsigned integers stay apart, so large unsigned values are written exactly.
      append_json_integer(out, v.template get<uint64_t>());
      return;
    case json::value_t::number_float:
      out += double_text(v.template get<double>());
      return;
    default:
      out += "null";
      return;
  }
}

template <class J>
std::string dump_with(const J& value, int indent) {
  std::string out;
  write_value(out, value, indent, 0);
  return out;
}

}  // namespace

// The plain json type gets only the compact form; pretty output exists only for ordered_json.
std::string dump_compact(const ordered_json& value) { return dump_with(value, 0); }
std::string dump_compact(const json& value) { return dump_with(value, 0); }
std::string dump_pretty(const ordered_json& value) { return dump_with(value, 2); }

// ---- reading ----

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the escape "\uXXXX" at `i`, or -1 when there is none.
long unicode_escape_at(std::string_view text, size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  long unit = 0;
  for (size_t k = 2; k < 6; ++k) {
    int d = hex_digit(text[i + k]);
    if (d < 0) return -1;
    unit = unit * 16 + d;
  }
  return unit;
}

// The checks the reader needs before it builds a value: no byte-order mark, no nesting deeper than
// `max_depth`, and lone surrogate escapes rewritten as \ufffd (same length, so offsets stay true).
// Gives the text to read (`text` itself, or `rewritten`), or nothing with `error` set.
std::optional<std::string_view> prepare(std::string_view text, size_t max_depth, std::string& rewritten,
                                        std::string* error) {
  // A byte-order mark is refused here, before any parsing.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    if (error) *error = "unexpected byte-order mark at byte 0: only white space may surround the value";
    return std::nullopt;
  }
  bool copied = false;
  // The copy is made only at the first replacement. Text without lone surrogates is returned as it
  // is, and `rewritten` stays empty.
  auto replace_escape = [&](size_t i) {
    if (!copied) {
      rewritten.assign(text);
      copied = true;
    }
    rewritten.replace(i, 6, "\\ufffd");
  };
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '"') {
        in_string = false;
      } else if (c == '\\') {
        long unit = unicode_escape_at(text, i);
        if (unit < 0) {
          // Skipping the escaped character keeps "\"" from ending the string.
          ++i;  // a short escape (or a malformed one, which the reader reports)
          continue;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          long next = unicode_escape_at(text, i + 6);
          if (next >= 0xDC00 && next <= 0xDFFF) {
            // A high surrogate followed by a low one is a valid pair: eleven more bytes plus the
            // loop step skip both six-byte escapes.
            i += 11;
            continue;
          }
          replace_escape(i);
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
          replace_escape(i);
        }
        // Five more bytes plus the loop step skip the whole six-byte escape.
        i += 5;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Depth counts opening brackets outside strings. With max_depth 2, "[[1]]" passes, but "[[["
      // fails at byte 2, where depth reaches 3.
      if (++depth > max_depth) {
        if (error) *error = "nesting deeper than " + std::to_string(max_depth) + " levels at byte " + std::to_string(i);
        return std::nullopt;
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return copied ? std::string_view(rewritten) : text;
}

// The reader's message without its "[json.exception.parse_error.101] " tag, saying at which byte
// offset reading stopped, with the last bytes read completed to whole characters from the text.
std::string reader_message(const json::exception& e, std::string_view text) {
  std::string what = e.what();
  if (!what.empty() && what.front() == '[') {
    auto close = what.find("] ");
    if (close != std::string::npos) what.erase(0, close + 2);
  }
  const auto* parse_error = dynamic_cast<const json::parse_error*>(&e);
  // Exceptions that are not parse errors are returned without a byte offset.
  if (!parse_error) return utf8_lossy(what);
  // The byte count the reader had consumed; the offending byte is the last of them.
  size_t stopped = parse_error->byte == 0 ? 0 : parse_error->byte - 1;
  // "last read: '...'" may end inside a multi-byte character: take its remaining bytes from the text.
  const std::string marker = "last read: '";
  if (auto at = what.find(marker); at != std::string::npos) {
    size_t end = what.find('\'', at + marker.size());
    if (end != std::string::npos) {
      std::string token = what.substr(at + marker.size(), end - at - marker.size());
      size_t lead = token.size();
      while (lead > 0 && (static_cast<unsigned char>(token[lead - 1]) & 0xC0) == 0x80) --lead;
      if (lead > 0 && static_cast<unsigned char>(token[lead - 1]) >= 0xC0) {
        unsigned char b = static_cast<unsigned char>(token[lead - 1]);
        size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        size_t have = token.size() - (lead - 1);
        for (size_t k = parse_error->byte; have < need && k < text.size(); ++k, ++have) {
          if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) break;
          token += text[k];
        }
      }
      what.replace(at + marker.size(), end - at - marker.size(), token);
    }
  }
  // The whole message, including any token bytes copied from the text, is decoded lossily at the
  // end.
  return utf8_lossy(what + " (at byte " + std::to_string(stopped) + ")");
}

template <class Parse>
auto guarded(std::string_view text, size_t max_depth, std::string* error, Parse parse)
    -> std::optional<decltype(parse(text))> {
  std::string rewritten;
  auto prepared = prepare(text, max_depth, rewritten, error);
  if (!prepared) return std::nullopt;
  try {
    // The reader sees the prepared text, so byte offsets in its messages also hold for the
    // original text.
    return parse(*prepared);
  } catch (const json::exception& e) {
    if (error) *error = reader_message(e, *prepared);
    return std::nullopt;
  }
}

// One frame per open container. `keys` holds the keys already seen in that object, and `last_key`
// names the member being read, for the paths of nested duplicates.
struct Frame {
  bool is_object;
  std::set<std::string> keys;
  std::string last_key;
};

}  // namespace

std::optional<json> parse_json_limited(std::string_view text, std::string* error, size_t max_depth) {
  return guarded(text, max_depth, error, [](std::string_view t) { return json::parse(t.begin(), t.end()); });
}

// The root is level 1 and scalars never count. With max_depth 1, "[[1]]" is deeper (the inner
// array is level 2), while "[1]" and a bare number are not.
bool json_deeper_than(const json& value, size_t max_depth) {
  // Depth-first with an explicit stack of (value, its level).
  std::vector<std::pair<const json*, size_t>> pending{{&value, 1}};
  while (!pending.empty()) {
    auto [v, level] = pending.back();
    pending.pop_back();
    if (!v->is_structured()) continue;
    if (level > max_depth) return true;
    for (const auto& child : *v)
      if (child.is_structured()) pending.emplace_back(&child, level + 1);
  }
  return false;
}

std::optional<ParsedJson> parse_json_tracking_duplicates(std::string_view text, std::string* error, size_t max_depth) {
  return guarded(text, max_depth, error, [](std::string_view t) {
    ParsedJson out;
    std::vector<Frame> frames;
    // Given {"a":{"b":1,"b":2}}, the second "b" is recorded with path ["a"] and key "b". Array
    // frames add "[]" to the path.
    auto path_of = [&frames]() {
      std::vector<std::string> path;
      // The enclosing object is the top frame; the path is the keys of the frames below it.
      for (size_t i = 0; i + 1 < frames.size(); ++i) path.push_back(frames[i].is_object ? frames[i].last_key : "[]");
      return path;
    };
    json::parser_callback_t cb = [&](int /*depth*/, json::parse_event_t event, json& parsed) {
      switch (event) {
        case json::parse_event_t::object_start:
          frames.push_back({true, {}, {}});
          break;
        case json::parse_event_t::array_start:
          frames.push_back({false, {}, {}});
          break;
        case json::parse_event_t::object_end:
        case json::parse_event_t::array_end:
          if (!frames.empty()) frames.pop_back();
          break;
        case json::parse_event_t::key: {
          auto& top = frames.back();
          const auto& key = parsed.get_ref<const std::string&>();
          // Each repeat adds its own entry, so a key that appears three times in one object gives
          // two entries.
          if (!top.keys.insert(key).second) out.duplicates.push_back({path_of(), key});
          top.last_key = key;
          break;
        }
        case json::parse_event_t::value:
          break;
      }
      // Returning true keeps every value in the parsed result.
      return true;
    };
    // Comments in the text are errors, as in parse_json_limited.
    out.value = json::parse(t.begin(), t.end(), cb, /*allow_exceptions=*/true, /*ignore_comments=*/false);
    return out;
  });
}

// Numbers and strings are shown with their compact text: 3 gives "integer `3`", and "x" gives
// "string \"x\"".
std::string describe_json(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + dump_compact(value) + "`";
    case json::value_t::number_float:
      return "floating point `" + dump_compact(value) + "`";
    case json::value_t::string:
      return "string " + dump_compact(value);
    case json::value_t::array:
      return "a sequence";
    case json::value_t::object:
      return "a map";
    default:
      return "an unknown value";
  }
}

}  // namespace quarn
