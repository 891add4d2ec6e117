#include "sessions_db/live.h"

#include <simdjson.h>

#include <string_view>

namespace quarn {

namespace {

ordered_json optional_json(const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); }
ordered_json optional_json(const std::optional<double>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); }
ordered_json optional_json(const std::optional<int64_t>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); }

bool is_hex_surrogate_lead(char c) { return c == 'd' || c == 'D'; }
bool is_hex_8_to_f(char c) { return (c >= '8' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether the text may hold an escape of a UTF-16 surrogate ("\uD800" to "\uDFFF"), which the
// session's load rewrites when it stands alone. Errs towards yes: a "\\ud8" (an escaped backslash
// followed by text) counts too.
bool may_hold_surrogate_escape(std::string_view text) {
  for (size_t at = text.find("\\u"); at != std::string_view::npos; at = text.find("\\u", at + 2)) {
    if (at + 3 < text.size() && is_hex_surrogate_lead(text[at + 2]) && is_hex_8_to_f(text[at + 3])) return true;
  }
  return false;
}

// Checks stored message texts with simdjson's parser, which reads a text at gigabytes a second:
// most texts are exactly what a save wrote (compact JSON with sorted keys), and go out unchanged.
class MessageTexts {
 public:
  MessageTexts() {
    // One level less than the load allows: a text at the limit is left to the load's own reader.
    ok_ = parser_.allocate(4096, kMaxJsonDepth - 1) == simdjson::SUCCESS;
  }

  // Appends the message to `out` (after a comma when it is not the first) as the session's load
  // reads it; nothing when the load would leave it out.
  void append(std::string& out, std::string_view text, bool& first) {
    if (ok_ && readable_as_is(text)) {
      add(out, text, first);
      return;
    }
    std::optional<json> parsed = parse_json_limited(text);
    if (parsed) add(out, dump_compact(*parsed), first);
  }

 private:
  bool readable_as_is(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF" || may_hold_surrogate_escape(text)) return false;
    simdjson::dom::element root;
    return parser_.parse(text.data(), text.size(), /*realloc_if_needed=*/true).get(root) == simdjson::SUCCESS;
  }

  static void add(std::string& out, std::string_view text, bool& first) {
    if (!first) out += ',';
    out += text;
    first = false;
  }

  simdjson::dom::parser parser_;
  bool ok_ = false;
};

}  // namespace

ordered_json live_summary_to_json(const LiveSessionSummary& summary) {
  ordered_json out = ordered_json::object();
  out["cost"] = optional_json(summary.cost);
  out["messageCount"] = summary.message_count;
  out["revision"] = optional_json(summary.revision);
  out["sdkSessionId"] = optional_json(summary.sdk_session_id);
  out["updatedAt"] = optional_json(summary.updated_at);
  return out;
}

namespace sessions_live {

Result<std::vector<LiveSessionSummary>> list_live(sqlite::Connection& connection) {
  auto select = connection.prepare(
      "SELECT s.scope_key, s.sdk_session_id, s.cost, s.updated_at, s.revision,\n"
      "        (SELECT COUNT(*) FROM messages m WHERE m.scope_key = s.scope_key)\n"
      "        FROM sessions s");
  if (!select) return select.take_error();
  std::vector<LiveSessionSummary> summaries;
  for (;;) {
    auto row = select->step();
    if (!row) return row.take_error();
    if (!*row) break;
    LiveSessionSummary summary;
    auto key = select->text(0);
    if (!key) return key.take_error();
    summary.scope_key = std::move(key).value();
    auto sdk = select->opt_text(1);
    if (!sdk) return sdk.take_error();
    summary.sdk_session_id = std::move(sdk).value();
    auto cost = select->opt_real(2);
    if (!cost) return cost.take_error();
    summary.cost = *cost;
    auto updated = select->opt_integer(3);
    if (!updated) return updated.take_error();
    summary.updated_at = *updated;
    auto revision = select->opt_text(4);
    if (!revision) return revision.take_error();
    summary.revision = std::move(revision).value();
    auto count = select->integer(5);
    if (!count) return count.take_error();
    summary.message_count = *count;
    summaries.push_back(std::move(summary));
  }
  return summaries;
}

Result<std::optional<std::string>> load_live_text(sqlite::Connection& connection, const std::string& scope_key) {
  auto session =
      connection.prepare("SELECT sdk_session_id, cost, updated_at, revision FROM sessions WHERE scope_key = ?1");
  if (!session) return session.take_error();
  if (auto bound = session->bind(1, scope_key); !bound) return bound.take_error();
  auto row = session->step();
  if (!row) return row.take_error();
  if (!*row) return std::optional<std::string>();
  auto sdk = session->opt_text(0);
  if (!sdk) return sdk.take_error();
  auto cost = session->opt_real(1);
  if (!cost) return cost.take_error();
  auto updated = session->opt_integer(2);
  if (!updated) return updated.take_error();
  auto revision = session->opt_text(3);
  if (!revision) return revision.take_error();

  auto messages = connection.prepare("SELECT data FROM messages WHERE scope_key = ?1 ORDER BY seq");
  if (!messages) return messages.take_error();
  if (auto bound = messages->bind(1, scope_key); !bound) return bound.take_error();
  std::string out = "{\"cost\":" + dump_compact(optional_json(*cost)) + ",\"messages\":[";
  MessageTexts texts;
  bool first = true;
  for (;;) {
    auto next = messages->step();
    if (!next) return next.take_error();
    if (!*next) break;
    auto data = messages->text(0);
    if (!data) return data.take_error();
    texts.append(out, *data, first);
  }
  out += "],\"revision\":" + dump_compact(optional_json(*revision));
  out += ",\"sdkSessionId\":" + dump_compact(optional_json(*sdk));
  out += ",\"updatedAt\":" + dump_compact(optional_json(*updated)) + "}";
  return std::optional<std::string>(std::move(out));
}

}  // namespace sessions_live
}  // namespace quarn
