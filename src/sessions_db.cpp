#include "sessions_db.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "sessions_db/records.h"
#include "shell/logging.h"
#include "util/errors.h"
#include "util/file_io.h"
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

namespace {

constexpr const char* kLogTarget = "app_lib::sessions_db";

// Opens the database file, sets it up and gives the connection, or the first error.
Result<sqlite::Connection> open_and_prepare(const std::filesystem::path& file) {
  auto connection = sqlite::Connection::open(file);
  if (!connection) return connection.take_error();
  for (const char* pragma : {"PRAGMA foreign_keys = ON", "PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL"}) {
    if (auto set = connection->execute_batch(pragma); !set) return set.take_error();
  }
  if (auto created = connection->execute_batch(kSchema); !created) return created.take_error();
  if (auto revisions = ensure_revision_column(*connection); !revisions) return revisions.take_error();
  if (auto stamped = connection->execute_batch("PRAGMA user_version = 3"); !stamped) return stamped.take_error();
  return connection;
}

// What is wrong with the database file, judged from its header alone before SQLite opens it: a
// connection to a damaged file may delete the write-ahead log beside it on closing, and the log
// must be moved aside with its original bytes. Nothing when the file is missing, empty (a new
// database) or whole as far as the header tells; reading errors are left to the open.
std::optional<std::string> header_damage(const std::filesystem::path& file) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return std::nullopt;
  unsigned char header[100];
  const ssize_t got = ::pread(fd.get(), header, sizeof header, 0);
  if (got < 0) return std::nullopt;
  const auto size = static_cast<uint64_t>(st.st_size);
  if (got < static_cast<ssize_t>(sizeof header) || std::memcmp(header, "SQLite format 3", 16) != 0)
    return "not a database: the file does not begin with an SQLite header";
  auto be = [&](int at, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | header[at + i];
    return v;
  };
  uint64_t page_size = be(16, 2) == 1 ? 65536 : be(16, 2);
  if (page_size < 512 || page_size > 65536 || (page_size & (page_size - 1)) != 0)
    return "not a database: its header gives no valid page size";
  // The page count is meant only when the header's change counter says it is current; and a file
  // that a log or journal beside it may still complete is SQLite's to judge.
  const uint64_t pages = be(28, 4);
  auto holds_bytes = [&](const char* suffix) {
    std::filesystem::path companion = file;
    companion += suffix;
    struct stat cs {};
    return ::stat(companion.c_str(), &cs) == 0 && cs.st_size > 0;
  };
  if (pages != 0 && be(92, 4) == be(24, 4) && size < pages * page_size && !holds_bytes("-wal") &&
      !holds_bytes("-journal"))
    return "cut short: the file holds " + std::to_string(size) + " bytes of the " + std::to_string(pages * page_size) +
           " its header gives";
  return std::nullopt;
}

// Whether an error of the open says that the file's content is damaged (not a database at all, or
// a malformed one), rather than that it cannot be reached (permissions, a full disk, a lock).
bool is_damage(const std::string& error) {
  for (int code : {SQLITE_NOTADB, SQLITE_CORRUPT})
    if (error.rfind(sqlite3_errstr(code), 0) == 0) return true;
  return error.rfind("malformed database schema", 0) == 0;
}

// 20261215T031826.123456789Z: a name per moment, sortable, without colons.
std::string utc_stamp() {
  std::string out;
  for (char c : format_rfc3339(utc_now()))
    if (c != '-' && c != ':') out += c;
  return out;
}

// Moves the database file and its write-ahead log and shared-memory files aside, under one stamp,
// so that they still open together: sessions.db.corrupt-<stamp>, -wal and -shm after it. Gives the
// new name of the database file, or the error of the first move that failed.
Result<std::filesystem::path> move_aside(const std::filesystem::path& file) {
  std::filesystem::path aside = file;
  aside += ".corrupt-" + utc_stamp();
  if (::rename(file.c_str(), aside.c_str()) != 0) return err(os_error_text(errno));
  for (const char* suffix : {"-wal", "-shm"}) {
    std::filesystem::path from = file, to = aside;
    from += suffix;
    to += suffix;
    if (::rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT) return err(os_error_text(errno));
  }
  return aside;
}

}  // namespace

Result<std::shared_ptr<SessionsDb>> SessionsDb::load(const std::filesystem::path& dir) {
  const std::filesystem::path file = dir / "sessions.db";
  std::optional<std::string> damage = header_damage(file);
  Result<sqlite::Connection> opened = err("not opened");
  if (!damage) {
    opened = open_and_prepare(file);
    if (!opened && is_damage(opened.error())) damage = opened.error();
  }
  if (damage) {
    // A damaged file would stop every start: it is kept for inspection (or rescue) and the
    // sessions start afresh.
    auto aside = move_aside(file);
    if (!aside) return err(*damage + " (and it could not be moved aside: " + aside.error() + ")");
    log::warn(kLogTarget, "sessions.db is damaged (" + *damage + "); moved it to " + aside->string() +
                              " and started with a new session database");
    opened = open_and_prepare(file);
  }
  if (!opened) return opened.take_error();
  return std::make_shared<SessionsDb>(std::move(opened).value());
}

void SessionsDb::close() {
  auto connection = lock();
  // The last connection to close folds the write-ahead log back into the database file and
  // removes it. Calls after this one fail with SQLite's misuse error.
  sqlite::Connection closing = std::move(*connection);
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

Result<std::vector<LiveSessionSummary>> SessionsDb::list_live() {
  auto connection = lock();
  return sessions_live::list_live(*connection);
}

Result<std::optional<std::string>> SessionsDb::load_live_text(const std::string& scope_key) {
  auto connection = lock();
  return sessions_live::load_live_text(*connection, scope_key);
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
