#pragma once
// JSON helpers shared by the state file, the command results and the event payloads.
//
// `nlohmann::json` keeps object keys in a std::map, so every value we hold without interpreting it
// comes out with its keys in ascending UTF-8 byte order at every depth. Typed records are built as
// `nlohmann::ordered_json` so that their fields keep the declared order.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// A held value as an ordered value (its keys in sorted order, which the map already has).
ordered_json to_ordered(const json& value);

// Compact text: no white space between tokens.
std::string dump_compact(const ordered_json& value);
std::string dump_compact(const json& value);
// Two-space indentation, no trailing line break.
std::string dump_pretty(const ordered_json& value);

// The shortest text that reads back as the same 32-bit float.
std::string float_text(float value);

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

// Strict parse (white space only around the value). Nothing on a syntax error; `error` receives the
// reader's description.
std::optional<ParsedJson> parse_json_tracking_duplicates(std::string_view text, std::string* error = nullptr);

// A short description of a value's type, for argument errors: "a string", "null", "integer `5`".
std::string describe_json(const json& value);

}  // namespace quarn
