#include "sessions_db.h"

#include "sessions_db/records.h"
#include "util/errors.h"
#include "util/time.h"

namespace quarn {

namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS sessions (
    scope_key      TEXT PRIMARY KEY,
    project_path   TEXT,
    sdk_session_id TEXT,
    cost           REAL,
    updated_at     INTEGER,
    created_at     INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS messages (
    scope_key TEXT NOT NULL REFERENCES sessions(scope_key) ON DELETE CASCADE,
    seq       INTEGER NOT NULL,
    msg_id    TEXT,
    role      TEXT,
    at        INTEGER,
    data      TEXT NOT NULL,
    PRIMARY KEY (scope_key, seq)
);
CREATE INDEX IF NOT EXISTS idx_messages_scope_seq ON messages(scope_key, seq);
CREATE TABLE IF NOT EXISTS archived_sessions (
    uid            TEXT PRIMARY KEY,
    scope_key      TEXT NOT NULL,
    project_path   TEXT,
    sdk_session_id TEXT,
    cost           REAL,
    title          TEXT,
    updated_at     INTEGER,
    archived_at    INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_archived_scope ON archived_sessions(scope_key, archived_at);
CREATE TABLE IF NOT EXISTS archived_messages (
    uid    TEXT NOT NULL REFERENCES archived_sessions(uid) ON DELETE CASCADE,
    seq    INTEGER NOT NULL,
    msg_id TEXT,
    role   TEXT,
    at     INTEGER,
    data   TEXT NOT NULL,
    PRIMARY KEY (uid, seq)
);
CREATE INDEX IF NOT EXISTS idx_archived_messages_uid_seq ON archived_messages(uid, seq);
)sql";

constexpr const char* kInsertMessage =
    "INSERT INTO messages (scope_key, seq, msg_id, role, at, data)\n"
    "        VALUES (?1, ?2, ?3, ?4, ?5, ?6)";

Status run_with_key(sqlite::Connection& connection, const char* sql, const std::string& key) {
  auto statement = connection.prepare(sql);
  if (!statement) return statement.take_error();
  if (auto bound = statement->bind(1, key); !bound) return bound;
  return statement->run();
}

// The session's own row; an existing one keeps its creation time.
Status upsert_session_row(sqlite::Connection& connection, const std::string& scope_key, const json& record,
                          int64_t now_ms) {
  auto columns = sessions::derive_session_columns(scope_key, record);
  auto upsert = connection.prepare(
      "INSERT INTO sessions (scope_key, project_path, sdk_session_id, cost, updated_at, created_at)\n"
      "        VALUES (?1, ?2, ?3, ?4, ?5, ?6)\n"
      "        ON CONFLICT(scope_key) DO UPDATE SET\n"
      "            project_path   = excluded.project_path,\n"
      "            sdk_session_id = excluded.sdk_session_id,\n"
      "            cost           = excluded.cost,\n"
      "            updated_at     = excluded.updated_at");
  if (!upsert) return upsert.take_error();
  sqlite::Statement& s = *upsert;
  Status bound = s.bind(1, scope_key);
  if (bound) bound = s.bind(2, columns.project_path);
  if (bound) bound = s.bind(3, columns.sdk_session_id);
  if (bound) bound = s.bind(4, columns.cost);
  if (bound) bound = s.bind(5, columns.updated_at);
  if (bound) bound = s.bind(6, now_ms);
  if (!bound) return bound;
  return s.run();
}

Status save_in_transaction(sqlite::Connection& connection, const std::string& scope_key, const json& record,
                           int64_t now_ms) {
  if (auto row = upsert_session_row(connection, scope_key, record, now_ms); !row) return row;
  if (auto removed = run_with_key(connection, "DELETE FROM messages WHERE scope_key = ?1", scope_key); !removed)
    return removed;
  return sessions::insert_message_rows(connection, kInsertMessage, scope_key, record);
}

// The revision of a live session names the save that stored it, so that a tail save can tell the
// session it builds on from any other. Files made before revisions existed gain the column here;
// their sessions have none until their next save.
Status ensure_revision_column(sqlite::Connection& connection) {
  bool present = false;
  {
    auto columns = connection.prepare("SELECT 1 FROM pragma_table_info('sessions') WHERE name = 'revision'");
    if (!columns) return columns.take_error();
    auto row = columns->step();
    if (!row) return row.take_error();
    present = *row;
  }
  if (present) return ok_status();
  return connection.execute_batch("ALTER TABLE sessions ADD COLUMN revision TEXT");
}

Status set_revision(sqlite::Connection& connection, const std::string& scope_key,
                    const std::optional<std::string>& revision) {
  auto update = connection.prepare("UPDATE sessions SET revision = ?2 WHERE scope_key = ?1");
  if (!update) return update.take_error();
  Status bound = update->bind(1, scope_key);
  if (bound) bound = update->bind(2, revision);
  if (!bound) return bound;
  return update->run();
}

// Whether the live session of `scope_key` is stored as `base` says. A session without a revision
// was stored by no writer that can name it, and matches no base.
Result<bool> is_stored_as(sqlite::Connection& connection, const std::string& scope_key, const StoredBase& base) {
  auto select = connection.prepare(
      "SELECT revision, (SELECT COUNT(*) FROM messages WHERE messages.scope_key = sessions.scope_key)\n"
      "        FROM sessions WHERE scope_key = ?1");
  if (!select) return select.take_error();
  if (auto bound = select->bind(1, scope_key); !bound) return bound.take_error();
  auto row = select->step();
  if (!row) return row.take_error();
  if (!*row) return false;
  auto revision = select->opt_text(0);
  if (!revision) return revision.take_error();
  auto count = select->integer(1);
  if (!count) return count.take_error();
  return *revision && **revision == base.revision && static_cast<uint64_t>(*count) == base.message_count;
}

}  // namespace

Result<std::shared_ptr<SessionsDb>> SessionsDb::load(const std::filesystem::path& dir) {
  auto connection = sqlite::Connection::open(dir / "sessions.db");
  if (!connection) return connection.take_error();
  for (const char* pragma : {"PRAGMA foreign_keys = ON", "PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL"}) {
    if (auto set = connection->execute_batch(pragma); !set) return set.take_error();
  }
  if (auto created = connection->execute_batch(kSchema); !created) return created.take_error();
  if (auto revisions = ensure_revision_column(*connection); !revisions) return revisions.take_error();
  if (auto stamped = connection->execute_batch("PRAGMA user_version = 3"); !stamped) return stamped.take_error();
  return std::make_shared<SessionsDb>(std::move(connection).value());
}

Poisonable<sqlite::Connection>::Guard SessionsDb::lock() {
  auto guard = connection_.lock();
  if (!guard) throw Unrecoverable("sessions db mutex poisoned");
  return std::move(*guard);
}

Status SessionsDb::save(const std::string& scope_key, const json& record, const std::optional<std::string>& revision) {
  auto connection = lock();
  auto tx = sqlite::Transaction::begin(*connection);
  if (!tx) return tx.take_error();
  if (auto stored = save_in_transaction(*connection, scope_key, record, unix_millis_now()); !stored) return stored;
  if (auto named = set_revision(*connection, scope_key, revision); !named) return named;
  return tx->commit();
}

Status SessionsDb::save_tail(const std::string& scope_key, const StoredBase& base, uint64_t keep, const json& record,
                             const std::optional<std::string>& revision) {
  if (keep > base.message_count) return err("cannot keep more messages than the base holds");
  auto connection = lock();
  auto tx = sqlite::Transaction::begin(*connection);
  if (!tx) return tx.take_error();
  auto same = is_stored_as(*connection, scope_key, base);
  if (!same) return same.take_error();
  if (!*same) return err("the stored session is not the one this save builds on");
  if (auto row = upsert_session_row(*connection, scope_key, record, unix_millis_now()); !row) return row;
  if (auto named = set_revision(*connection, scope_key, revision); !named) return named;
  const auto first = static_cast<int64_t>(keep);
  auto removed = connection->prepare("DELETE FROM messages WHERE scope_key = ?1 AND seq >= ?2");
  if (!removed) return removed.take_error();
  Status bound = removed->bind(1, scope_key);
  if (bound) bound = removed->bind(2, first);
  if (!bound) return bound;
  if (auto ran = removed->run(); !ran) return ran;
  if (auto added = sessions::insert_message_rows(*connection, kInsertMessage, scope_key, record, first); !added)
    return added;
  return tx->commit();
}

Status SessionsDb::clear(const std::string& scope_key) {
  auto connection = lock();
  return run_with_key(*connection, "DELETE FROM sessions WHERE scope_key = ?1", scope_key);
}

Result<std::map<std::string, json>> SessionsDb::load_all() {
  auto connection = lock();
  auto select = connection->prepare("SELECT scope_key, sdk_session_id, cost, updated_at FROM sessions");
  if (!select) return select.take_error();
  std::map<std::string, json> sessions;
  for (;;) {
    auto row = select->step();
    if (!row) return row.take_error();
    if (!*row) break;
    auto key = select->text(0);
    if (!key) return key.take_error();
    auto sdk = select->opt_text(1);
    if (!sdk) return sdk.take_error();
    auto cost = select->opt_real(2);
    if (!cost) return cost.take_error();
    auto updated = select->opt_integer(3);
    if (!updated) return updated.take_error();
    auto messages =
        sessions::read_message_rows(*connection, "SELECT data FROM messages WHERE scope_key = ?1 ORDER BY seq", *key);
    if (!messages) return messages.take_error();
    sessions[*key] = sessions::session_record(*sdk, *cost, *updated, std::move(messages).value());
  }
  return sessions;
}

Result<uint64_t> SessionsDb::import_missing(const std::map<std::string, json>& sessions) {
  std::set<std::string> stored;
  {
    auto connection = lock();
    auto select = connection->prepare("SELECT scope_key FROM sessions");
    if (select) {
      for (;;) {
        auto row = select->step();
        if (!row || !*row) break;
        if (auto key = select->text(0)) stored.insert(std::move(key).value());
      }
    }
  }
  uint64_t saved = 0;
  for (const auto& [scope_key, record] : sessions) {
    if (stored.count(scope_key)) continue;
    if (auto done = save(scope_key, record); !done) return done.take_error();
    ++saved;
  }
  return saved;
}

Status SessionsDb::archive_session(const std::string& uid, const std::string& scope_key,
                                   const std::optional<std::string>& title, const json& record) {
  auto connection = lock();
  return sessions_archive::archive_session(*connection, uid, scope_key, title, record, unix_millis_now());
}

Result<std::vector<ArchivedSessionSummary>> SessionsDb::list_archived(const std::string& scope_key) {
  auto connection = lock();
  return sessions_archive::list_archived(*connection, scope_key);
}

Result<std::optional<json>> SessionsDb::load_archived(const std::string& uid) {
  auto connection = lock();
  return sessions_archive::load_archived(*connection, uid);
}

Status SessionsDb::delete_archived(const std::string& uid) {
  auto connection = lock();
  return sessions_archive::delete_archived(*connection, uid);
}

Result<uint64_t> SessionsDb::prune(const std::set<std::string>& existing_paths) {
  auto connection = lock();
  return sessions_archive::prune(*connection, existing_paths, unix_millis_now());
}

}  // namespace quarn
