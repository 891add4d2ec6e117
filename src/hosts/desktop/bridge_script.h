#pragma once
// The text that travels between the page and the back end in the desktop window: the messages the
// page posts to the "ipc" handler, and the scripts that settle its calls and deliver events.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace quarn::gtk {

struct IpcMessage {
  int64_t id = 0;   // the page's number for the call, unique per page load
  std::string cmd;  // the command name
  json args;        // the argument value as sent; null when the message had none
};

// Reads `{"id": N, "cmd": NAME, "args": {...}}`. An error when the text is not such an object
// (the id must be an integer that a JavaScript number holds exactly).
Result<IpcMessage> parse_ipc_message(std::string_view text);

// The id of a message that parse_ipc_message refused, read from the text up to the fault (the
// page writes the id first), so that the call can still be answered with the error. Nothing when
// the text names no usable top-level id before the fault.
std::optional<int64_t> ipc_message_id(std::string_view text);

// The page's bridge takes what the host sends as one call of
// `window.__quarnBridge.deliver([ITEM, ...])` per batch (skipped while the page has not defined
// the bridge), each ITEM one of:
//   ["answer", ID, OK, VALUE]   the answer to call ID: OK, and the value (or the error value)
//   ["fetch", ID, OK, TOKEN]    the same, with the value to be fetched from kAnswerPath + TOKEN
//   ["event", NAME, PAYLOAD]    an event
// The page handles the items strictly in order, a fetched answer included.
inline constexpr std::string_view kAnswerPath = "/.answer/";

// The answer item with the answer's JSON text as VALUE, or, from 16 KiB on, as `JSON.parse(TEXT)`
// with the text as a string literal. Nothing when a short `value_json` is not one JSON value:
// pasted as it is, it could change what the script does (a long one is only ever read by
// JSON.parse, which refuses it).
Result<std::string> answer_item(int64_t id, bool ok, std::string_view value_json);

// The item of an answer that the page fetches; `token` is letters and digits.
std::string fetch_item(int64_t id, bool ok, std::string_view token);

// The event item with the name as a JSON string. Nothing when `payload_json` is not one JSON value.
Result<std::string> event_item(std::string_view name, std::string_view payload_json);

// The script that hands `items` (each made by one of the functions above) to the page, in order.
std::string deliver_script(const std::vector<std::string>& items);

// A script string literal whose value is `json_text` itself (for JSON.parse): quotes and
// backslashes escaped, U+2028, U+2029 and control characters written as escapes.
std::string json_as_string_literal(std::string_view json_text);

// JSON text made safe to paste into a script as a literal: U+2028 and U+2029, which JSON allows
// raw in strings and older script engines read as line breaks, are written as escapes.
std::string json_as_script_literal(std::string_view json_text);

}  // namespace quarn::gtk
