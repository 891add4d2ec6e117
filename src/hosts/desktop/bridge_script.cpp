#include "hosts/desktop/bridge_script.h"

#include <cmath>

namespace quarn::gtk {

namespace {

// Integers up to 2^53 are the ones a JavaScript number holds exactly.
constexpr int64_t kMaxSafeInteger = (int64_t{1} << 53) - 1;

std::optional<int64_t> read_id(const json& v) {
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(kMaxSafeInteger)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    if (i < -kMaxSafeInteger || i > kMaxSafeInteger) return std::nullopt;
    return i;
  }
  if (v.is_number_float()) {
    // The page's JSON.stringify writes every integral number without a fraction; a float here
    // is taken only when it is integral.
    double d = v.get<double>();
    if (!std::isfinite(d) || std::floor(d) != d || std::fabs(d) > static_cast<double>(kMaxSafeInteger))
      return std::nullopt;
    return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

bool is_one_json_value(std::string_view text) { return json::accept(text); }

}  // namespace

Result<IpcMessage> parse_ipc_message(std::string_view text) {
  json v = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!v.is_object()) return err("ipc message is not a JSON object");
  auto id = v.find("id");
  if (id == v.end()) return err("ipc message has no id");
  auto number = read_id(*id);
  if (!number) return err("ipc message id is not an integer");
  auto cmd = v.find("cmd");
  if (cmd == v.end() || !cmd->is_string()) return err("ipc message has no command name");
  IpcMessage m;
  m.id = *number;
  m.cmd = cmd->get<std::string>();
  if (auto args = v.find("args"); args != v.end()) m.args = *args;
  return m;
}

std::string json_as_script_literal(std::string_view json_text) {
  std::string out;
  out.reserve(json_text.size());
  for (size_t i = 0; i < json_text.size(); ++i) {
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8.
    if (i + 2 < json_text.size() && json_text[i] == '\xE2' && json_text[i + 1] == '\x80' &&
        (json_text[i + 2] == '\xA8' || json_text[i + 2] == '\xA9')) {
      out += json_text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    out.push_back(json_text[i]);
  }
  return out;
}

Result<std::string> settle_script(int64_t id, bool ok, std::string_view value_json) {
  if (!is_one_json_value(value_json)) return err("the answer is not JSON text");
  return "window.__quarnBridge.settle(" + std::to_string(id) + "," + (ok ? "true" : "false") + "," +
         json_as_script_literal(value_json) + ");";
}

Result<std::string> event_script(std::string_view name, std::string_view payload_json) {
  if (!is_one_json_value(payload_json)) return err("the event payload is not JSON text");
  std::string quoted_name = dump_compact(json(std::string(name)));
  // Events can come before the page's script has defined the bridge (the window's first focus);
  // those are dropped quietly.
  return "if(window.__quarnBridge)window.__quarnBridge.event(" + json_as_script_literal(quoted_name) + "," +
         json_as_script_literal(payload_json) + ");";
}

}  // namespace quarn::gtk
