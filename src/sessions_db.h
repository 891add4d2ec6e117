#pragma once
// The agent session database (`sessions.db`): one live session per scope key with its messages,
// and an archive of past sessions. One SQLite connection behind one lock; every operation holds
// the lock for its whole run and gives the database's own error text on failure.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sessions_db/archive.h"
#include "sessions_db/live.h"
#include "sessions_db/sqlite.h"
#include "util/json.h"
#include "util/poisonable.h"
#include "util/result.h"

namespace quarn {

// What a writer last stored for a scope: the revision it gave that save and how many messages it
// held. A revision is a text the writer chose for that one save (a random id), so no other save,
// from another page or another run, can be taken for it.
struct StoredBase {
  std::string revision;
  uint64_t message_count = 0;
};

class SessionsDb {
 public:
  // Opens (creating when missing) `dir/sessions.db`, switches on foreign keys, WAL and
  // synchronous=NORMAL, creates the tables that are missing and stamps user_version 3.
  // A file whose content is damaged (not a database, or malformed) is moved aside with its -wal
  // and -shm files, as sessions.db.corrupt-<UTC time> (with a warning in the log), and a new
  // database is made in its place.
  static Result<std::shared_ptr<SessionsDb>> load(const std::filesystem::path& dir);

  explicit SessionsDb(sqlite::Connection connection) : connection_(std::move(connection)) {}

  // Stores `record` as the live session of `scope_key`, replacing its messages; the first save's
  // time stays the session's creation time. The session's revision becomes `revision` (none when
  // not given).
  Status save(const std::string& scope_key, const json& record,
              const std::optional<std::string>& revision = std::nullopt);
  // Stores `record` like `save`, but its `messages` replace only the stored messages from position
  // `keep` on, the first `keep` staying as they are. Fails, changing nothing, unless the stored
  // session is still `base` (the same revision and message count) and `keep` is at most that
  // count: a writer that knows what it stored last sends only what changed since. A session
  // stored without a revision is never a base.
  Status save_tail(const std::string& scope_key, const StoredBase& base, uint64_t keep, const json& record,
                   const std::optional<std::string>& revision);
  Status clear(const std::string& scope_key);
  // Every live session record by scope key.
  Result<std::map<std::string, json>> load_all();
  // Every live session's summary (its record's values, its revision and its number of messages),
  // without reading a message.
  Result<std::vector<LiveSessionSummary>> list_live();
  // The live session of `scope_key` as a JSON text: its record's values, its revision and its
  // messages as `load_all` reads them; nothing when there is none.
  Result<std::optional<std::string>> load_live_text(const std::string& scope_key);
  // Saves the sessions whose scope key is not stored yet; gives how many were saved. Stops at the
  // first failing save, keeping those saved before it.
  Result<uint64_t> import_missing(const std::map<std::string, json>& sessions);

  Status archive_session(const std::string& uid, const std::string& scope_key, const std::optional<std::string>& title,
                         const json& record);
  // Newest first.
  Result<std::vector<ArchivedSessionSummary>> list_archived(const std::string& scope_key);
  Result<std::optional<json>> load_archived(const std::string& uid);
  Status delete_archived(const std::string& uid);
  // Moves every live project session whose project path is not in `existing_paths` into the
  // archive, each in its own transaction; gives how many were moved.
  Result<uint64_t> prune(const std::set<std::string>& existing_paths);

  // Closes the connection once the running operation (if any) is done, so that the write-ahead log
  // is folded back into the database file. For the end of the process: every later operation fails.
  void close();

 private:
  // The connection, locked; throws Unrecoverable when an earlier holder failed while holding it.
  Poisonable<sqlite::Connection>::Guard lock();

  Poisonable<sqlite::Connection> connection_;
};

}  // namespace quarn
