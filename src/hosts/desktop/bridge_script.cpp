#include "hosts/desktop/bridge_script.h"

#include <cmath>
#include <optional>

#include "util/json.h"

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

// From this size on an answer reaches the page through JSON.parse.
constexpr size_t kJsonParseThreshold = 16 * 1024;

// Reads events until the top-level object's "id" has been seen, then stops the parse. The parser
// keeps its nesting on a stack of its own, so any depth is safe here.
struct IdFinder : nlohmann::json_sax<json> {
  int depth = 0;
  bool next_is_id = false;
  std::optional<json> id;

  bool value(json v) {
    if (depth == 1 && next_is_id) {
      id = std::move(v);
      return false;  // found: stop reading
    }
    next_is_id = false;
    return true;
  }
  bool open() {
    if (depth == 1 && next_is_id) return false;  // an id that is an object or array is no id
    next_is_id = false;
    ++depth;
    return true;
  }
  bool null() override { return value(nullptr); }
  bool boolean(bool b) override { return value(b); }
  bool number_integer(number_integer_t n) override { return value(n); }
  bool number_unsigned(number_unsigned_t n) override { return value(n); }
  bool number_float(number_float_t n, const string_t&) override { return value(n); }
  bool string(string_t& s) override { return value(s); }
  bool binary(binary_t&) override { return value(nullptr); }
  bool start_object(std::size_t) override { return open(); }
  bool end_object() override {
    --depth;
    return true;
  }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override {
    --depth;
    return true;
  }
  bool key(string_t& k) override {
    next_is_id = depth == 1 && k == "id";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

}  // namespace

Result<IpcMessage> parse_ipc_message(std::string_view text) {
  std::string parse_error;
  std::optional<json> parsed = parse_json_limited(text, &parse_error);
  if (!parsed) return err("ipc message is not readable JSON: " + parse_error);
  json& v = *parsed;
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
  if (auto args = v.find("args"); args != v.end()) m.args = std::move(*args);
  return m;
}

std::optional<int64_t> ipc_message_id(std::string_view text) {
  IdFinder finder;
  json::sax_parse(text, &finder, json::input_format_t::json, /*strict=*/false);
  if (!finder.id) return std::nullopt;
  return read_id(*finder.id);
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

std::string json_as_string_literal(std::string_view json_text) {
  std::string out;
  out.reserve(json_text.size() + json_text.size() / 8 + 2);
  out.push_back('"');
  for (size_t i = 0; i < json_text.size(); ++i) {
    const char c = json_text[i];
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (i + 2 < json_text.size() && c == '\xE2' && json_text[i + 1] == '\x80' &&
               (json_text[i + 2] == '\xA8' || json_text[i + 2] == '\xA9')) {
      out += json_text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // JSON text holds none; should some come, JSON.parse refuses them rather than the script
      // failing to compile.
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out.push_back(kHex[(c >> 4) & 0xF]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

Result<std::string> answer_item(int64_t id, bool ok, std::string_view value_json) {
  std::string head = "[\"answer\"," + std::to_string(id) + "," + (ok ? "true" : "false") + ",";
  // A large answer (the application state, the stored sessions) goes in as a string for JSON.parse:
  // the script engine reads a string and a JSON text far faster than the same value as a literal in
  // the program, which it has to parse and compile as code. Inside a string literal any text is
  // harmless, and JSON.parse refuses what is not JSON.
  if (value_json.size() >= kJsonParseThreshold) return head + "JSON.parse(" + json_as_string_literal(value_json) + ")]";
  if (!is_one_json_value(value_json)) return err("the answer is not JSON text");
  return head + json_as_script_literal(value_json) + "]";
}

std::string fetch_item(int64_t id, bool ok, std::string_view token) {
  return "[\"fetch\"," + std::to_string(id) + "," + (ok ? "true" : "false") + ",\"" + std::string(token) + "\"]";
}

Result<std::string> event_item(std::string_view name, std::string_view payload_json) {
  if (!is_one_json_value(payload_json)) return err("the event payload is not JSON text");
  std::string quoted_name = dump_compact(json(std::string(name)));
  return "[\"event\"," + json_as_script_literal(quoted_name) + "," + json_as_script_literal(payload_json) + "]";
}

std::string deliver_script(const std::vector<std::string>& items) {
  size_t size = 64;
  for (const auto& item : items) size += item.size() + 1;
  std::string script;
  script.reserve(size);
  // Events can come before the page's script has defined the bridge (the window's first focus);
  // those are dropped quietly.
  script += "if(window.__quarnBridge)window.__quarnBridge.deliver([";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) script += ',';
    script += items[i];
  }
  script += "]);";
  return script;
}

}  // namespace quarn::gtk
