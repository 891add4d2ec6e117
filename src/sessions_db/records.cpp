/*
 * Converts between a session's JSON record and its database rows. Columns come from the scope key
 * and the record, each message is written as a row holding its compact text, and stored texts are
 * parsed back into a record. Fields are read leniently: a missing or mistyped field becomes an
 * absent value rather than an error.
 */
#include "sessions_db/records.h"

#include <limits>

namespace quarn::sessions {

namespace {

constexpr std::string_view kProjectScopePrefix = "project:";

std::optional<std::string> text_field(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<int64_t> integer_field(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return json_integer(*it);
}

}  // namespace

std::optional<int64_t> json_integer(const json& value) {
  // Signed integers pass as they are, while unsigned ones pass only up to INT64_MAX. So
  // 9223372036854775808 gives nothing, and so does any float, 3.0 included.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
  if (value.is_number_unsigned()) {
    uint64_t n = value.get<uint64_t>();
    if (n <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(n);
  }
  return std::nullopt;
}

SessionColumns derive_session_columns(const std::string& scope_key, const json& record) {
  SessionColumns columns;
  // For "project:/src/app" the path is "/src/app"; any other key leaves it empty, including keys
  // shorter than the prefix.
  if (scope_key.compare(0, kProjectScopePrefix.size(), kProjectScopePrefix) == 0)
    columns.project_path = scope_key.substr(kProjectScopePrefix.size());
  columns.sdk_session_id = text_field(record, "sdkSessionId");
  if (record.is_object()) {
    auto cost = record.find("cost");
    // Any JSON number is accepted as the cost, an integer included, and it is converted to double.
    if (cost != record.end() && cost->is_number()) columns.cost = cost->get<double>();
  }
  columns.updated_at = integer_field(record, "updatedAt");
  return columns;
}

Status insert_message_rows(sqlite::Connection& connection, std::string_view insert_sql, std::string_view owner,
                           const json& record, int64_t first_seq) {
  if (!record.is_object()) return ok_status();
  auto messages = record.find("messages");
  if (messages == record.end() || !messages->is_array()) return ok_status();
  auto insert = connection.prepare(insert_sql);
  if (!insert) return insert.take_error();
  // Positions count up from first_seq, so with first_seq 5 three messages get positions 5, 6 and
  // 7.
  int64_t seq = first_seq;
  for (const json& message : *messages) {
    sqlite::Statement& s = *insert;
    // The first bind that fails skips the rest and is returned before the row runs.
    Status bound = s.bind(1, owner);
    if (bound) bound = s.bind(2, seq);
    if (bound) bound = s.bind(3, text_field(message, "id"));
    if (bound) bound = s.bind(4, text_field(message, "role"));
    if (bound) bound = s.bind(5, integer_field(message, "at"));
    if (bound) bound = s.bind(6, std::string_view(dump_compact(message)));
    if (!bound) return bound;
    if (auto ran = s.run(); !ran) return ran;
    // Resetting after each row lets the one prepared statement serve the next element with fresh
    // bindings.
    if (auto reset = s.reset(); !reset) return reset;
    ++seq;
  }
  return ok_status();
}

Result<json> read_message_rows(sqlite::Connection& connection, std::string_view select_sql, std::string_view owner) {
  auto select = connection.prepare(select_sql);
  if (!select) return select.take_error();
  if (auto bound = select->bind(1, owner); !bound) return bound.take_error();
  json messages = json::array();
  for (;;) {
    auto row = select->step();
    if (!row) return row.take_error();
    if (!*row) break;
    auto data = select->text(0);
    if (!data) return data.take_error();
    std::optional<json> parsed = parse_json_limited(*data);
    // A text that fails the limited parse is skipped without error, so the array can hold fewer
    // messages than there are rows.
    if (!parsed) continue;
    messages.push_back(std::move(*parsed));
  }
  return messages;
}

json session_record(const std::optional<std::string>& sdk_session_id, const std::optional<double>& cost,
                    const std::optional<int64_t>& updated_at, json messages) {
  json record = json::object();
  record["cost"] = cost ? json(*cost) : json(nullptr);
  record["messages"] = std::move(messages);
  record["sdkSessionId"] = sdk_session_id ? json(*sdk_session_id) : json(nullptr);
  record["updatedAt"] = updated_at ? json(*updated_at) : json(nullptr);
  return record;
}

}  // namespace quarn::sessions
