#pragma once
// How a session record (the interface's JSON) maps onto the database's rows and back: the columns
// derived from the scope key and the record, the message rows, and the record rebuilt on load.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sessions_db/sqlite.h"
#include "util/json.h"
#include "util/result.h"

namespace quarn::sessions {

struct SessionColumns {
  std::optional<std::string> project_path;  // the scope key after "project:"; nothing for other scopes
  std::optional<std::string> sdk_session_id;
  std::optional<double> cost;
  std::optional<int64_t> updated_at;
};

SessionColumns derive_session_columns(const std::string& scope_key, const json& record);

// A JSON number written without fraction or exponent that fits a signed 64-bit value.
std::optional<int64_t> json_integer(const json& value);

// Inserts one row per element of the record's `messages` list (none when it is missing or not a
// list) with `insert_sql`, whose parameters are ?1 owner, ?2 position, ?3 id, ?4 role, ?5 at and
// ?6 the element's compact JSON text. Positions count from `first_seq`.
Status insert_message_rows(sqlite::Connection& connection, std::string_view insert_sql, std::string_view owner,
                           const json& record, int64_t first_seq = 0);

// The `data` texts of `select_sql` (one column, ?1 the owner), parsed in row order; a text that
// does not parse is left out, any other failure fails the call.
Result<json> read_message_rows(sqlite::Connection& connection, std::string_view select_sql, std::string_view owner);

// The stored session as the interface reads it back: cost, messages, sdkSessionId, updatedAt.
json session_record(const std::optional<std::string>& sdk_session_id, const std::optional<double>& cost,
                    const std::optional<int64_t>& updated_at, json messages);

}  // namespace quarn::sessions
