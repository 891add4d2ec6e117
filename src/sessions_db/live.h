#pragma once
// Reading the live sessions without building them as JSON values: a summary of each (for a page
// that needs to know which conversations exist before it needs their messages), and one session
// as its JSON text, made from the stored message texts as they are. These work on a connection the
// caller has locked.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sessions_db/sqlite.h"
#include "util/json.h"
#include "util/result.h"

namespace quarn {

struct LiveSessionSummary {
  std::string scope_key;
  std::optional<std::string> sdk_session_id;
  std::optional<double> cost;
  std::optional<int64_t> updated_at;
  // The save that stored the session (nothing for a session stored without one).
  std::optional<std::string> revision;
  int64_t message_count = 0;
};

// cost, messageCount, revision, sdkSessionId, updatedAt.
ordered_json live_summary_to_json(const LiveSessionSummary& summary);

namespace sessions_live {

// Every live session's summary, in the table's order. A row that cannot be read fails the call.
Result<std::vector<LiveSessionSummary>> list_live(sqlite::Connection& connection);

// The live session of `scope_key` as the JSON text of an object with the keys cost, messages,
// revision, sdkSessionId and updatedAt (in that order), or nothing when there is none. The
// messages are the stored texts in order, each checked to be one JSON value as the session's
// load reads it; a text that is not is left out, and one that the load would read differently
// (a lone surrogate escape, a byte-order mark) goes in as the load reads it.
Result<std::optional<std::string>> load_live_text(sqlite::Connection& connection, const std::string& scope_key);

}  // namespace sessions_live
}  // namespace quarn
