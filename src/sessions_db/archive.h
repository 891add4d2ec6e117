#pragma once
// The archive of past agent sessions: sessions stored under an identifier chosen by the interface,
// listed per scope key, and the move of vanished projects' live sessions into it. These work on a
// connection the caller has locked.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sessions_db/sqlite.h"
#include "util/json.h"
#include "util/result.h"

namespace quarn {

struct ArchivedSessionSummary {
  std::string uid;
  std::optional<std::string> sdk_session_id;
  std::optional<double> cost;
  std::optional<std::string> title;
  std::optional<int64_t> updated_at;
  int64_t archived_at = 0;
  int64_t message_count = 0;
};

// archivedAt, cost, messageCount, sdkSessionId, title, uid, updatedAt.
ordered_json archived_summary_to_json(const ArchivedSessionSummary& summary);

namespace sessions_archive {

// Stores `record` under `uid`, replacing whatever was archived under it; the live session of the
// scope key is left alone.
Status archive_session(sqlite::Connection& connection, const std::string& uid, const std::string& scope_key,
                       const std::optional<std::string>& title, const json& record, int64_t now_ms);
Result<std::vector<ArchivedSessionSummary>> list_archived(sqlite::Connection& connection, const std::string& scope_key);
Result<std::optional<json>> load_archived(sqlite::Connection& connection, const std::string& uid);
Status delete_archived(sqlite::Connection& connection, const std::string& uid);
// Moves the live project sessions whose project path is not in `existing_paths`; each gets the uid
// "<scope key>#prune-<now_ms>-<i>" and a null title.
Result<uint64_t> prune(sqlite::Connection& connection, const std::set<std::string>& existing_paths, int64_t now_ms);

}  // namespace sessions_archive
}  // namespace quarn
