/*
 * Stores, lists, reads back and deletes archived agent sessions, and moves the live sessions of
 * vanished projects into the archive. Archiving by uid runs in one transaction that first deletes
 * any earlier archive of that uid, and with foreign keys on its messages go too, then inserts the
 * session row and its message rows. Loading rebuilds a record of the same shape as a live one
 * through sessions::session_record. Pruning first collects every vanished scope key, then moves
 * each in its own transaction by copying rows in SQL and deleting the live row.
 */
#include "sessions_db/archive.h"

#include "sessions_db/records.h"

namespace quarn {

namespace {

// An absent value becomes JSON null, so each key in the summary is always present.
ordered_json optional_json(const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); }
ordered_json optional_json(const std::optional<double>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); }
ordered_json optional_json(const std::optional<int64_t>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); }

// Its parameters sit in the same positions as the live message insert, so
// sessions::insert_message_rows can fill either table; here ?1 is the archive uid, not a scope
// key.
constexpr const char* kInsertArchivedMessage =
    "INSERT INTO archived_messages (uid, seq, msg_id, role, at, data)\n"
    "        VALUES (?1, ?2, ?3, ?4, ?5, ?6)";

// Binds any single text to ?1; move_to_archive also uses it to delete a live session by scope key.
Status run_with_uid(sqlite::Connection& connection, const char* sql, const std::string& uid) {
  auto statement = connection.prepare(sql);
  if (!statement) return statement.take_error();
  if (auto bound = statement->bind(1, uid); !bound) return bound;
  return statement->run();
}

// Must run inside a transaction. Deleting the uid first makes a repeated archive a replacement:
// the cascade clears the old messages, so the new (uid, seq) keys cannot collide with them.
Status archive_in_transaction(sqlite::Connection& connection, const std::string& uid, const std::string& scope_key,
                              const std::optional<std::string>& title, const json& record, int64_t now_ms) {
  // The session columns come from the record in the same way as for a live row.
  auto columns = sessions::derive_session_columns(scope_key, record);
  if (auto removed = run_with_uid(connection, "DELETE FROM archived_sessions WHERE uid = ?1", uid); !removed)
    return removed;
  auto insert = connection.prepare(
      "INSERT INTO archived_sessions\n"
      "        (uid, scope_key, project_path, sdk_session_id, cost, title, updated_at, archived_at)\n"
      "        VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  if (!insert) return insert.take_error();
  sqlite::Statement& s = *insert;
  Status bound = s.bind(1, uid);
  if (bound) bound = s.bind(2, scope_key);
  if (bound) bound = s.bind(3, columns.project_path);
  if (bound) bound = s.bind(4, columns.sdk_session_id);
  if (bound) bound = s.bind(5, columns.cost);
  if (bound) bound = s.bind(6, title);
  if (bound) bound = s.bind(7, columns.updated_at);
  // archived_at is the time of archiving, while updated_at comes from the record.
  if (bound) bound = s.bind(8, now_ms);
  if (!bound) return bound;
  if (auto ran = s.run(); !ran) return ran;
  return sessions::insert_message_rows(connection, kInsertArchivedMessage, uid, record);
}

// The scope keys of live project sessions whose project is not among `existing_paths`. Rows that
// cannot be read are passed over; a failing step ends the list with what was read.
std::vector<std::string> vanished_scope_keys(sqlite::Connection& connection,
                                             const std::set<std::string>& existing_paths) {
  std::vector<std::string> keys;
  // Sessions without a project path are never candidates for pruning.
  auto select = connection.prepare("SELECT scope_key, project_path FROM sessions WHERE project_path IS NOT NULL");
  if (!select) return keys;
  for (;;) {
    auto row = select->step();
    if (!row || !*row) break;
    auto key = select->text(0);
    auto path = select->text(1);
    // A row with an unreadable key or path is skipped, not archived.
    if (!key || !path) continue;
    if (existing_paths.count(*path) == 0) keys.push_back(std::move(key).value());
  }
  return keys;
}

// Copies the live rows as they are stored, without a JSON round trip. It gives no title, and the
// archived rows are stamped with now_ms.
Status move_to_archive(sqlite::Connection& connection, const std::string& scope_key, const std::string& uid,
                       int64_t now_ms) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return tx.take_error();
  auto copy = connection.prepare(
      "INSERT INTO archived_sessions\n"
      "            (uid, scope_key, project_path, sdk_session_id, cost, title, updated_at, archived_at)\n"
      "            SELECT ?1, scope_key, project_path, sdk_session_id, cost, NULL, updated_at, ?2\n"
      "            FROM sessions WHERE scope_key = ?3");
  if (!copy) return copy.take_error();
  Status bound = copy->bind(1, uid);
  if (bound) bound = copy->bind(2, now_ms);
  if (bound) bound = copy->bind(3, scope_key);
  if (!bound) return bound;
  if (auto ran = copy->run(); !ran) return ran;

  auto copy_messages = connection.prepare(
      "INSERT INTO archived_messages (uid, seq, msg_id, role, at, data)\n"
      "            SELECT ?1, seq, msg_id, role, at, data FROM messages WHERE scope_key = ?2");
  if (!copy_messages) return copy_messages.take_error();
  bound = copy_messages->bind(1, uid);
  if (bound) bound = copy_messages->bind(2, scope_key);
  if (!bound) return bound;
  if (auto ran = copy_messages->run(); !ran) return ran;

  // The copies must come before this delete, because deleting the live session cascades to its
  // messages.
  if (auto removed = run_with_uid(connection, "DELETE FROM sessions WHERE scope_key = ?1", scope_key); !removed)
    return removed;
  return tx->commit();
}

}  // namespace

// Keys are assigned in alphabetical order, and ordered_json keeps that order in its output.
ordered_json archived_summary_to_json(const ArchivedSessionSummary& summary) {
  ordered_json out = ordered_json::object();
  out["archivedAt"] = summary.archived_at;
  out["cost"] = optional_json(summary.cost);
  out["messageCount"] = summary.message_count;
  out["sdkSessionId"] = optional_json(summary.sdk_session_id);
  out["title"] = optional_json(summary.title);
  out["uid"] = summary.uid;
  out["updatedAt"] = optional_json(summary.updated_at);
  return out;
}

namespace sessions_archive {

Status archive_session(sqlite::Connection& connection, const std::string& uid, const std::string& scope_key,
                       const std::optional<std::string>& title, const json& record, int64_t now_ms) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return tx.take_error();
  if (auto stored = archive_in_transaction(connection, uid, scope_key, title, record, now_ms); !stored) return stored;
  return tx->commit();
}

Result<std::vector<ArchivedSessionSummary>> list_archived(sqlite::Connection& connection,
                                                          const std::string& scope_key) {
  // The message count comes from a subquery, so no message is read. Sorting by archived_at DESC
  // puts the newest first; rows archived in the same millisecond have no set order.
  auto select = connection.prepare(
      "SELECT a.uid, a.sdk_session_id, a.cost, a.title, a.updated_at, a.archived_at,\n"
      "                    (SELECT COUNT(*) FROM archived_messages m WHERE m.uid = a.uid) AS message_count\n"
      "             FROM archived_sessions a\n"
      "             WHERE a.scope_key = ?1\n"
      "             ORDER BY a.archived_at DESC");
  if (!select) return select.take_error();
  if (auto bound = select->bind(1, scope_key); !bound) return bound.take_error();
  std::vector<ArchivedSessionSummary> summaries;
  for (;;) {
    auto row = select->step();
    if (!row) return row.take_error();
    if (!*row) break;
    auto uid = select->text(0);
    if (!uid) return uid.take_error();
    auto sdk = select->opt_text(1);
    if (!sdk) return sdk.take_error();
    auto cost = select->opt_real(2);
    if (!cost) return cost.take_error();
    auto title = select->opt_text(3);
    if (!title) return title.take_error();
    auto updated = select->opt_integer(4);
    if (!updated) return updated.take_error();
    auto archived = select->integer(5);
    if (!archived) return archived.take_error();
    auto count = select->integer(6);
    if (!count) return count.take_error();
    summaries.push_back(ArchivedSessionSummary{std::move(uid).value(), std::move(sdk).value(), *cost,
                                               std::move(title).value(), *updated, *archived, *count});
  }
  return summaries;
}

Result<std::optional<json>> load_archived(sqlite::Connection& connection, const std::string& uid) {
  auto select = connection.prepare("SELECT sdk_session_id, cost, updated_at FROM archived_sessions WHERE uid = ?1");
  if (!select) return select.take_error();
  if (auto bound = select->bind(1, uid); !bound) return bound.take_error();
  auto row = select->step();
  if (!row) return row.take_error();
  // An unknown uid is an empty result, not an error.
  if (!*row) return std::optional<json>();
  auto sdk = select->opt_text(0);
  if (!sdk) return sdk.take_error();
  auto cost = select->opt_real(1);
  if (!cost) return cost.take_error();
  auto updated = select->opt_integer(2);
  if (!updated) return updated.take_error();
  // Messages are read in seq order, so the record lists them as they were stored.
  auto messages =
      sessions::read_message_rows(connection, "SELECT data FROM archived_messages WHERE uid = ?1 ORDER BY seq", uid);
  if (!messages) return messages.take_error();
  return std::optional<json>(sessions::session_record(*sdk, *cost, *updated, std::move(messages).value()));
}

Status delete_archived(sqlite::Connection& connection, const std::string& uid) {
  // Its archived messages go with it through ON DELETE CASCADE.
  return run_with_uid(connection, "DELETE FROM archived_sessions WHERE uid = ?1", uid);
}

Result<uint64_t> prune(sqlite::Connection& connection, const std::set<std::string>& existing_paths, int64_t now_ms) {
  // All keys are read, and the select finished, before any live row is deleted.
  std::vector<std::string> keys = vanished_scope_keys(connection, existing_paths);
  uint64_t moved = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    // For example, scope key "proj" with now_ms 5000 at index 2 gives "proj#prune-5000-2". The
    // index keeps the uids of one run distinct, and now_ms separates them from those of other
    // runs.
    std::string uid = keys[i] + "#prune-" + std::to_string(now_ms) + "-" + std::to_string(i);
    // The loop stops at the first failing move, and the error replaces the count. Sessions moved
    // before it stay committed in the archive.
    if (auto done = move_to_archive(connection, keys[i], uid, now_ms); !done) return done.take_error();
    ++moved;
  }
  return moved;
}

}  // namespace sessions_archive
}  // namespace quarn
