#pragma once
// JSON helpers shared by the state file, the command results and the event payloads.
//
// `nlohmann::json` keeps object keys in a std::map, so every value we hold without interpreting it
// comes out with its keys in ascending UTF-8 byte order at every depth. Typed records are built as
// `nlohmann::ordered_json` so that their fields keep the declared order.
//
// Reading: every text that enters from outside (command arguments, tracker output, our own files,
// stored session records) goes through `parse_json_limited`, which bounds the nesting before the
// value is built: values are copied and written recursively, and a value nested a hundred thousand
// levels deep would end the program on its stack.
//
// Writing: our own writer, not the library's, so that numbers come out in their shortest text
// without a "+" or leading zeros in the exponent (1e-7, 1e16), and strings that are not valid UTF-8
// are repaired instead of throwing. Its strings and numbers come from the core that every writer
// of JSON text in the program shares (util/json_text.h).
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_text.h"

namespace quarn {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// How deep any JSON text that enters the program may nest: an array or object counts as one level,
// so `[]` is 1 and `{"a":[1]}` is 2. Far beyond any real issue, board order or session record.
inline constexpr size_t kMaxJsonDepth = 128;

// A held value as an ordered value (its keys in sorted order, which the map already has).
ordered_json to_ordered(const json& value);

// Compact text: no white space between tokens.
std::string dump_compact(const ordered_json& value);
std::string dump_compact(const json& value);
// Two-space indentation, no trailing line break.
std::string dump_pretty(const ordered_json& value);

// Reads one JSON value. Only JSON white space may surround it (a byte-order mark is refused);
// nesting deeper than `max_depth` is refused before the value is built; a lone surrogate escape
// (\ud800 without its pair) reads as U+FFFD. Nothing on failure, and `error` receives a description
// that names the byte offset where reading stopped and is always valid UTF-8.
std::optional<json> parse_json_limited(std::string_view text, std::string* error = nullptr,
                                       size_t max_depth = kMaxJsonDepth);

// Whether `value` nests deeper than `max_depth` levels (measured without recursion).
bool json_deeper_than(const json& value, size_t max_depth);

// A key that occurs twice in one object: `path` names the enclosing object by the keys that lead to
// it, with "[]" for an array element.
struct DuplicateKey {
  std::vector<std::string> path;
  std::string key;
};

struct ParsedJson {
  json value;
  std::vector<DuplicateKey> duplicates;
};

// The same reading rules as parse_json_limited, noting keys that occur twice in one object.
std::optional<ParsedJson> parse_json_tracking_duplicates(std::string_view text, std::string* error = nullptr,
                                                         size_t max_depth = kMaxJsonDepth);

// A short description of a value's type, for argument errors: "a string", "null", "integer `5`".
std::string describe_json(const json& value);

}  // namespace quarn
