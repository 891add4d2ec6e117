/*
 * Exercises SessionsDb against real SQLite files, each test in its own TempDir so that no state is
 * shared between tests. A test opens the store through open_db and drives it only through its
 * public calls (save, save_tail, load_all, list_live, load_live_text, clear, archive_session,
 * import_missing, prune). RawDb, a second connection to the same file, then reads the rows as
 * typed strings, so each check covers a column's storage type as well as its value. The same
 * connection plants triggers that raise ABORT, or values of the wrong type. These show what a
 * failed call leaves behind and where batch calls such as import_missing and prune stop.
 */
#include "sessions_db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fmt/format.h>

#include "test_support.h"
#include "util/time.h"

using namespace quarn;
using quarn::testing::TempDir;

namespace {

// A second, plain connection to the same file, to look at the rows and to plant faults.
class RawDb {
 public:
  // sqlite3_open sets db_ even when it fails. ADD_FAILURE only marks the test failed and lets it
  // go on, so later queries on this handle fail and report on their own.
  explicit RawDb(const std::filesystem::path& file) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) ADD_FAILURE() << "open " << file;
  }
  // SQLite requires closing a handle from a failed open as well, and closing a null handle does
  // nothing, so this line runs on both paths.
  ~RawDb() { sqlite3_close(db_); }

  // sqlite3_exec runs every semicolon-separated statement in the text, which kVersion3Schema
  // relies on. On error it allocates message, which must be released with sqlite3_free.
  void exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (message ? message : "?");
    }
    // sqlite3_free of a null pointer is a no-op, so the message is freed whether or not the call
    // failed.
    sqlite3_free(message);
  }

  // Each cell as "NULL", "i:<integer>", "r:<real>" or "t:<text>".
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    std::vector<std::vector<std::string>> out;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return out;
    }
    // The loop ends at the first result other than SQLITE_ROW, so an error partway through returns
    // the rows read so far without a failure.
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        // The type is read for each cell rather than from the declared column. A text value left
        // in a REAL column, such as cost = 'expensive', therefore shows as "t:expensive" and not
        // as a number.
        switch (sqlite3_column_type(stmt, i)) {
          case SQLITE_NULL:
            row.push_back("NULL");
            break;
          case SQLITE_INTEGER:
            row.push_back("i:" + std::to_string(sqlite3_column_int64(stmt, i)));
            break;
          case SQLITE_FLOAT:
            // Reals are printed through json's dump, which keeps a trailing ".0". The value 2
            // stored as REAL reads "r:2.0" and 0.25 reads "r:0.25", and the expected rows in these
            // tests depend on that form.
            row.push_back("r:" + json(sqlite3_column_double(stmt, i)).dump());
            break;
          default:
            // BLOB cells also reach this branch, since sqlite3_column_text converts them to text.
            row.push_back(std::string("t:") + reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)));
        }
      }
      out.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return out;
  }

  std::string one(const std::string& sql) {
    auto r = rows(sql);
    return r.empty() || r[0].empty() ? "<none>" : r[0][0];
  }

 private:
  // The handle is owned by this object and closed in the destructor. RawDb has no copy rules of
  // its own, so it is only ever used as a local.
  sqlite3* db_ = nullptr;
};

// EXPECT rather than ASSERT is used because a fatal assertion cannot return a value from this
// helper. The nullptr lets each caller's ASSERT_TRUE(db) stop the test.
std::shared_ptr<SessionsDb> open_db(const std::filesystem::path& dir) {
  auto db = SessionsDb::load(dir);
  EXPECT_TRUE(db.ok()) << db.error();
  return db.ok() ? *db : nullptr;
}

// Builds the json value a test passes to save, save_tail or archive_session from a literal.
json record(const char* text) { return json::parse(text); }

}  // namespace

// The first handle lives only inside the block, so the second open_db meets a file that already
// exists and holds rows. After that, the file's journal mode, user_version and exact set of tables
// and indexes are checked.
TEST(SessionsDbOpen, CreatesSchemaWithWalAndVersionAndReopensKeepingRows) {
  TempDir tmp;
  auto dir = tmp.path();
  {
    auto db = open_db(dir);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->save("project:/a", record(R"({"cost":1,"messages":[{"id":"m1"}]})")).ok());
  }
  ASSERT_TRUE(std::filesystem::exists(dir / "sessions.db"));
  // Reopening must keep the single saved row, which the load_all count at the end confirms.
  auto again = open_db(dir);  // opening an existing file is idempotent
  ASSERT_TRUE(again);
  RawDb raw(dir / "sessions.db");
  // WAL mode is stored in the file itself, so a fresh connection that sets nothing still reports
  // "wal".
  EXPECT_EQ(raw.one("PRAGMA journal_mode"), "t:wal");
  EXPECT_EQ(raw.one("PRAGMA user_version"), "i:3");
  // The filter drops SQLite's own objects, such as the automatic index behind a TEXT PRIMARY KEY.
  // The list is sorted by name, so tables and indexes interleave alphabetically.
  EXPECT_EQ(
      raw.rows(
          "SELECT name FROM sqlite_master WHERE type IN ('table','index') AND name NOT LIKE 'sqlite_%' ORDER BY name"),
      (std::vector<std::vector<std::string>>{{"t:archived_messages"},
                                             {"t:archived_sessions"},
                                             {"t:idx_archived_messages_uid_seq"},
                                             {"t:idx_archived_scope"},
                                             {"t:idx_messages_scope_seq"},
                                             {"t:messages"},
                                             {"t:sessions"}}));
  auto all = again->load_all();
  ASSERT_TRUE(all.ok()) << all.error();
  EXPECT_EQ(all->size(), 1u);
}

// A file written before sessions had revisions: the tables of user_version 3 as they were made.
constexpr const char* kVersion3Schema = R"sql(
CREATE TABLE sessions (scope_key TEXT PRIMARY KEY, project_path TEXT, sdk_session_id TEXT, cost REAL,
                       updated_at INTEGER, created_at INTEGER NOT NULL);
CREATE TABLE messages (scope_key TEXT NOT NULL REFERENCES sessions(scope_key) ON DELETE CASCADE,
                       seq INTEGER NOT NULL, msg_id TEXT, role TEXT, at INTEGER, data TEXT NOT NULL,
                       PRIMARY KEY (scope_key, seq));
CREATE INDEX idx_messages_scope_seq ON messages(scope_key, seq);
CREATE TABLE archived_sessions (uid TEXT PRIMARY KEY, scope_key TEXT NOT NULL, project_path TEXT, sdk_session_id TEXT,
                                cost REAL, title TEXT, updated_at INTEGER, archived_at INTEGER NOT NULL);
CREATE INDEX idx_archived_scope ON archived_sessions(scope_key, archived_at);
CREATE TABLE archived_messages (uid TEXT NOT NULL REFERENCES archived_sessions(uid) ON DELETE CASCADE,
                                seq INTEGER NOT NULL, msg_id TEXT, role TEXT, at INTEGER, data TEXT NOT NULL,
                                PRIMARY KEY (uid, seq));
CREATE INDEX idx_archived_messages_uid_seq ON archived_messages(uid, seq);
INSERT INTO sessions VALUES ('project:/a', '/a', 'sdk', 1.5, 100, 7);
INSERT INTO messages VALUES ('project:/a', 0, 'm1', 'user', 5, '{"content":"hi","id":"m1","role":"user"}');
INSERT INTO archived_sessions VALUES ('u1', 'project:/a', '/a', NULL, NULL, 'old', 50, 60);
PRAGMA user_version = 3;
)sql";

// The raw connection writes a version-3 file before SessionsDb ever opens it. The test then checks
// four things: the old rows read back, the archived row is still listed, user_version stays 3, and
// a revision column appears with NULL for the row already there.
TEST(SessionsDbOpen, AVersion3FileOpensWithItsSessionsAndGainsRevisions) {
  TempDir tmp;
  {
    // The block closes the raw connection before open_db, so SessionsDb is the first to open the
    // planted file.
    RawDb raw(tmp.path() / "sessions.db");
    raw.exec(kVersion3Schema);
  }
  auto db = open_db(tmp.path());
  ASSERT_TRUE(db);
  auto all = db->load_all();
  ASSERT_TRUE(all.ok()) << all.error();
  // load_all rebuilds the record from the row's columns and messages: cost 1.5, sdkSessionId,
  // updatedAt 100 and the stored message text. project_path and created_at are not part of the
  // record. dump_compact prints the keys sorted.
  EXPECT_EQ(
      dump_compact(json(*all)),
      R"({"project:/a":{"cost":1.5,"messages":[{"content":"hi","id":"m1","role":"user"}],"sdkSessionId":"sdk","updatedAt":100}})");
  auto archived = db->list_archived("project:/a");
  ASSERT_TRUE(archived.ok()) << archived.error();
  EXPECT_EQ(archived->size(), 1u);
  // This raw connection stays open alongside SessionsDb, so every later check sees each committed
  // save.
  RawDb raw(tmp.path() / "sessions.db");
  EXPECT_EQ(raw.one("PRAGMA user_version"), "i:3");
  EXPECT_EQ(raw.one("SELECT revision FROM sessions"), "NULL");
  // What was stored before has no revision and is no base; a save that names one is.
  EXPECT_FALSE(db->save_tail("project:/a", StoredBase{"", 1}, 1, record(R"({"messages":[]})"), "r1").ok());
  // A whole save that names "r1" gives the row a revision and one message, so StoredBase{"r1", 1}
  // is now a valid base.
  ASSERT_TRUE(db->save("project:/a", record(R"({"updatedAt":101,"messages":[{"id":"m1"}]})"), "r1").ok());
  // Keeping 1 message and appending m2 leaves two messages under revision "r2".
  ASSERT_TRUE(
      db->save_tail("project:/a", StoredBase{"r1", 1}, 1, record(R"({"updatedAt":102,"messages":[{"id":"m2"}]})"), "r2")
          .ok());
  // created_at is still the 7 planted in the old file, after both a whole save and a tail save.
  EXPECT_EQ(raw.one("SELECT created_at FROM sessions"), "i:7");
  // Opening again finds the column in place.
  db.reset();
  // The column already exists when the file is opened again.
  auto again = open_db(tmp.path());
  ASSERT_TRUE(again);
  // Exactly one match shows the second open did not try to add the column again.
  EXPECT_EQ(raw.rows("SELECT name FROM pragma_table_info('sessions') WHERE name = 'revision'").size(), 1u);
  // The base {"r2", 2} names the revision and the two messages stored by the tail save above.
  EXPECT_TRUE(again->save_tail("project:/a", StoredBase{"r2", 2}, 2, record(R"({"messages":[]})"), "r3").ok());
}

// load does not create missing parent directories. The error is SQLite's own message for a file it
// cannot open.
TEST(SessionsDbOpen, FailsWithTheDatabaseErrorWhenTheDirectoryIsMissing) {
  TempDir tmp;
  auto db = SessionsDb::load(tmp.path() / "no" / "such" / "dir");
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error(), "unable to open database file");
}

struct DeriveCase {
  const char* name;
  const char* scope_key;
  const char* record;
  std::vector<std::string> columns;  // project_path, sdk_session_id, cost, updated_at
};

// The cases show when a column is derived from the key and the record. project_path is the text
// after an exact, case-sensitive "project:" prefix, so "issue:" keys and "Project:/a" leave it
// NULL. cost is kept only if it is a number and is stored as REAL, so 2 becomes r:2.0 while "2"
// becomes NULL. sdkSessionId must be a string. updatedAt must be an integer that fits int64. 1e3
// is parsed as a floating number, so it becomes NULL despite its whole value. Both -7 and int64
// max are kept, while 9223372036854775808, one past the max, becomes NULL.
TEST(SessionsDbSave, DerivedColumns) {
  const DeriveCase cases[] = {
      {"project scope",
       "project:/p/a",
       R"({"sdkSessionId":"s1","cost":0.25,"updatedAt":1700000000000})",
       {"t:/p/a", "t:s1", "r:0.25", "i:1700000000000"}},
      {"empty project path", "project:", R"({})", {"t:", "NULL", "NULL", "NULL"}},
      {"issue scope", "issue:/p/a:qn-1", R"({"sdkSessionId":"s"})", {"NULL", "t:s", "NULL", "NULL"}},
      {"other scope", "something", R"({})", {"NULL", "NULL", "NULL", "NULL"}},
      {"prefix is case-sensitive", "Project:/a", R"({})", {"NULL", "NULL", "NULL", "NULL"}},
      {"integer cost becomes real", "project:/a", R"({"cost":2})", {"t:/a", "NULL", "r:2.0", "NULL"}},
      {"text cost", "project:/a", R"({"cost":"2"})", {"t:/a", "NULL", "NULL", "NULL"}},
      {"sdk id not text", "project:/a", R"({"sdkSessionId":5})", {"t:/a", "NULL", "NULL", "NULL"}},
      {"updatedAt with fraction", "project:/a", R"({"updatedAt":1.5})", {"t:/a", "NULL", "NULL", "NULL"}},
      {"updatedAt with exponent", "project:/a", R"({"updatedAt":1e3})", {"t:/a", "NULL", "NULL", "NULL"}},
      {"updatedAt negative", "project:/a", R"({"updatedAt":-7})", {"t:/a", "NULL", "NULL", "i:-7"}},
      {"updatedAt past int64", "project:/a", R"({"updatedAt":9223372036854775808})", {"t:/a", "NULL", "NULL", "NULL"}},
      {"updatedAt int64 max",
       "project:/a",
       R"({"updatedAt":9223372036854775807})",
       {"t:/a", "NULL", "NULL", "i:9223372036854775807"}},
      {"updatedAt text", "project:/a", R"({"updatedAt":"5"})", {"t:/a", "NULL", "NULL", "NULL"}},
      {"record not an object", "project:/a", R"([1,2])", {"t:/a", "NULL", "NULL", "NULL"}},
  };
  // An ASSERT inside the loop ends the whole test at the first bad case. c.name in each message
  // tells which case it was.
  for (const auto& c : cases) {
    TempDir tmp;
    auto db = open_db(tmp.path());
    ASSERT_TRUE(db);
    auto saved = db->save(c.scope_key, record(c.record));
    ASSERT_TRUE(saved.ok()) << c.name << ": " << saved.error();
    RawDb raw(tmp.path() / "sessions.db");
    auto rows = raw.rows("SELECT project_path, sdk_session_id, cost, updated_at FROM sessions");
    ASSERT_EQ(rows.size(), 1u) << c.name;
    EXPECT_EQ(rows[0], c.columns) << c.name;
  }
}

// A message row takes msg_id, role and at only when the message is an object whose id and role are
// strings and whose at is an integer. m1 fills all three, while the third message (id 3, role
// null, at 1.5) and the plain string leave them NULL. seq is the position in the list, starting at
// 0.
TEST(SessionsDbSave, MessageRowsAndTheRecordReadBack) {
  TempDir tmp;
  auto db = open_db(tmp.path());
  ASSERT_TRUE(db);
  auto saved = db->save("issue:/a:qn-1", record(R"({
      "sdkSessionId": "sdk", "cost": 1, "updatedAt": 10, "extra": true,
      "messages": [
        {"role": "user", "id": "m1", "content": "hi", "at": 5},
        "plain text",
        {"id": 3, "role": null, "at": 1.5, "content": {"b": 1, "a": [1, 2.5, "ü"]}}
      ]})"));
  ASSERT_TRUE(saved.ok()) << saved.error();
  RawDb raw(tmp.path() / "sessions.db");
  // data is compact JSON with its keys sorted ("at" before "content") and non-ASCII text kept as
  // it is. A message that is not an object is stored as a JSON string, quotes included.
  EXPECT_EQ(raw.rows("SELECT seq, msg_id, role, at, data FROM messages ORDER BY seq"),
            (std::vector<std::vector<std::string>>{
                {"i:0", "t:m1", "t:user", "i:5", R"(t:{"at":5,"content":"hi","id":"m1","role":"user"})"},
                {"i:1", "NULL", "NULL", "NULL", R"(t:"plain text")"},
                {"i:2", "NULL", "NULL", "NULL", R"(t:{"at":1.5,"content":{"a":[1,2.5,"ü"],"b":1},"id":3,"role":null})"},
            }));
  auto all = db->load_all();
  ASSERT_TRUE(all.ok()) << all.error();
  ASSERT_EQ(all->count("issue:/a:qn-1"), 1u);
  // Only the four stored keys come back, the cost as floating point.
  EXPECT_EQ(dump_compact(all->at("issue:/a:qn-1")),
            R"({"cost":1.0,"messages":[{"at":5,"content":"hi","id":"m1","role":"user"},"plain text",)"
            R"({"at":1.5,"content":{"a":[1,2.5,"ü"],"b":1},"id":3,"role":null}],"sdkSessionId":"sdk","updatedAt":10})");
}

// A "messages" value that is not a list stores no rows, and updatedAt 1.5 is not stored. On load,
// each missing value reads back as null and the message list as empty.
TEST(SessionsDbSave, RecordsWithoutAMessageListStoreNoRowsAndReadBackNulls) {
  TempDir tmp;
  auto db = open_db(tmp.path());
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->save("project:/a", record(R"({"messages":{"0":"x"},"updatedAt":1.5})")).ok());
  ASSERT_TRUE(db->save("project:/b", record(R"({})")).ok());
  RawDb raw(tmp.path() / "sessions.db");
  EXPECT_EQ(raw.one("SELECT COUNT(*) FROM messages"), "i:0");
  auto all = db->load_all();
  ASSERT_TRUE(all.ok()) << all.error();
  EXPECT_EQ(dump_compact(json(*all)),
            R"({"project:/a":{"cost":null,"messages":[],"sdkSessionId":null,"updatedAt":null},)"
            R"("project:/b":{"cost":null,"messages":[],"sdkSessionId":null,"updatedAt":null}})");
}

// created_at is set from the clock by the first save, so the test takes the time before and after
// the save to bound it.
TEST(SessionsDbSave, SavingAgainKeepsCreatedAtAndReplacesTheMessages) {
  TempDir tmp;
  auto db = open_db(tmp.path());
  ASSERT_TRUE(db);
  int64_t before = unix_millis_now();
  ASSERT_TRUE(db->save("project:/a", record(R"({"cost":1,"messages":[{"id":"a"},{"id":"b"},{"id":"c"}]})")).ok());
  RawDb raw(tmp.path() / "sessions.db");
  // substr(2) strips the "i:" prefix from RawDb's cell, leaving the integer text.
  int64_t created = std::stoll(raw.one("SELECT created_at FROM sessions").substr(2));
  EXPECT_GE(created, before);
  EXPECT_LE(created, unix_millis_now());
  // Mark the first save's time so that a later save that rewrote it would show.
  raw.exec("UPDATE sessions SET created_at = 42");
  // A second whole save of the same key replaces cost and the message list.
  ASSERT_TRUE(db->save("project:/a", record(R"({"cost":3.5,"messages":[{"id":"z"}]})")).ok());
  EXPECT_EQ(raw.rows("SELECT created_at, cost FROM sessions"),
            (std::vector<std::vector<std::string>>{{"i:42", "r:3.5"}}));
  // Only z at seq 0 is left. Old rows b and c at seq 1 and 2 are removed, not merely overwritten
  // where the new list reaches.
  EXPECT_EQ(raw.rows("SELECT seq, msg_id FROM messages"), (std::vector<std::vector<std::string>>{{"i:0", "t:z"}}));
}

namespace {

// Every stored column of the live sessions and messages but the creation time.
std::vector<std::vector<std::string>> live_rows(RawDb& raw) {
  // Ordering by key, and then by key and seq, makes the rows of two different files comparable one
  // to one. revision is not selected either; the tests check it on its own.
  auto rows =
      raw.rows("SELECT scope_key, project_path, sdk_session_id, cost, updated_at FROM sessions ORDER BY scope_key");
  auto messages = raw.rows("SELECT scope_key, seq, msg_id, role, at, data FROM messages ORDER BY scope_key, seq");
  // Message rows are appended after the session rows, so one equality check covers both tables.
  rows.insert(rows.end(), messages.begin(), messages.end());
  return rows;
}

// Three messages, so a base built on this save is StoredBase{rev, 3}. The last message, t1, is the
// one the "last message replaced" case swaps out.
constexpr const char* kFirstSave =
    R"({"sdkSessionId":"s","cost":1,"updatedAt":100,"messages":[{"id":"m1","role":"user","content":"a","at":5},)"
    R"({"id":"m2","role":"assistant","content":"b"},{"id":"t1","role":"tool","content":"","tool":{"status":"done"}}]})";

}  // namespace

// Each case builds two files with the same starting rows. One then takes save_tail, keeping the
// first `keep` stored messages and appending the tail's list. The other takes a whole save of the
// conversation that results. For example, with keep 2 the tail file keeps m1 and m2, and its t1
// (status denied) replaces the stored t1. With keep 1 and an empty tail, only m1 remains. With
// keep 0, everything is replaced. The session's own columns come from the tail record, so its null
// cost clears the stored cost.
TEST(SessionsDbSaveTail, StoresWhatAWholeSaveOfTheSameConversationStores) {
  struct Case {
    const char* name;
    uint64_t keep;
    const char* tail;   // the record sent with the tail of its messages
    const char* whole;  // the same conversation sent whole
  };
  const Case cases[] = {
      {"messages appended", 3,
       R"({"sdkSessionId":"s2","cost":2.5,"updatedAt":200,"messages":[{"id":"m3","role":"user","content":"c","at":9}]})",
       R"({"sdkSessionId":"s2","cost":2.5,"updatedAt":200,"messages":[{"id":"m1","role":"user","content":"a","at":5},)"
       R"({"id":"m2","role":"assistant","content":"b"},{"id":"t1","role":"tool","content":"","tool":{"status":"done"}},)"
       R"({"id":"m3","role":"user","content":"c","at":9}]})"},
      {"last message replaced", 2,
       R"({"sdkSessionId":"s","cost":1,"updatedAt":201,"messages":[{"id":"t1","role":"tool","content":"","tool":{"status":"denied"}}]})",
       R"({"sdkSessionId":"s","cost":1,"updatedAt":201,"messages":[{"id":"m1","role":"user","content":"a","at":5},)"
       R"({"id":"m2","role":"assistant","content":"b"},{"id":"t1","role":"tool","content":"","tool":{"status":"denied"}}]})"},
      {"conversation cut short", 1, R"({"sdkSessionId":null,"cost":null,"updatedAt":202,"messages":[]})",
       R"({"sdkSessionId":null,"cost":null,"updatedAt":202,"messages":[{"id":"m1","role":"user","content":"a","at":5}]})"},
      {"only the session's own columns", 3, R"({"sdkSessionId":"s","cost":3,"updatedAt":203,"messages":[]})",
       R"({"sdkSessionId":"s","cost":3,"updatedAt":203,"messages":[{"id":"m1","role":"user","content":"a","at":5},)"
       R"({"id":"m2","role":"assistant","content":"b"},{"id":"t1","role":"tool","content":"","tool":{"status":"done"}}]})"},
      {"everything replaced", 0, R"({"updatedAt":204,"messages":[{"id":"x","role":"user","content":"new"}]})",
       R"({"updatedAt":204,"messages":[{"id":"x","role":"user","content":"new"}]})"},
  };
  for (const auto& c : cases) {
    TempDir by_tail_dir;
    TempDir whole_dir;
    auto by_tail = open_db(by_tail_dir.path());
    auto whole = open_db(whole_dir.path());
    ASSERT_TRUE(by_tail && whole);
    // Both handles get the same first saves. The unrelated issue scope shows that save_tail leaves
    // other sessions alone.
    for (auto& db : {by_tail, whole}) {
      ASSERT_TRUE(db->save("project:/a", record(kFirstSave), "r1").ok());
      ASSERT_TRUE(db->save("issue:/a:qn-1", record(R"({"updatedAt":1,"messages":[{"id":"other"}]})")).ok());
    }
    RawDb tail_raw(by_tail_dir.path() / "sessions.db");
    tail_raw.exec("UPDATE sessions SET created_at = 42");
    auto saved = by_tail->save_tail("project:/a", StoredBase{"r1", 3}, c.keep, record(c.tail), "r2");
    ASSERT_TRUE(saved.ok()) << c.name << ": " << saved.error();
    // The whole save runs after the tail save, so its created_at differs. That is why live_rows
    // leaves created_at out.
    ASSERT_TRUE(whole->save("project:/a", record(c.whole), "r2").ok());
    RawDb whole_raw(whole_dir.path() / "sessions.db");
    EXPECT_EQ(live_rows(tail_raw), live_rows(whole_raw)) << c.name;
    EXPECT_EQ(tail_raw.one("SELECT DISTINCT created_at FROM sessions"), "i:42") << c.name;
    // The tail save stores the revision it was given, which becomes the next base.
    EXPECT_EQ(tail_raw.one("SELECT revision FROM sessions WHERE scope_key = 'project:/a'"), "t:r2") << c.name;
    auto loaded_by_tail = by_tail->load_all();
    auto loaded_whole = whole->load_all();
    ASSERT_TRUE(loaded_by_tail.ok() && loaded_whole.ok()) << c.name;
    // The records read back must match too, not only the stored rows.
    EXPECT_EQ(dump_compact(json(*loaded_by_tail)), dump_compact(json(*loaded_whole))) << c.name;
  }
}

// Every case starts from kFirstSave under "r1" with three messages. A base that differs in
// revision or count, has an empty revision, or names a key with no row gets the same stale-base
// error. The last case's base matches what is stored, so its own error comes from keep 4 exceeding
// the base's 3. In every case the rows and the revision "r1" must be unchanged.
TEST(SessionsDbSaveTail, RefusesABaseThatIsNotWhatIsStoredAndChangesNothing) {
  struct Case {
    const char* name;
    const char* scope_key;
    StoredBase base;
    uint64_t keep;
    std::string error;
  };
  const std::string stale = "the stored session is not the one this save builds on";
  const Case cases[] = {
      {"another writer's revision", "project:/a", {"r0", 3}, 3, stale},
      {"another message count", "project:/a", {"r1", 2}, 2, stale},
      {"an empty revision", "project:/a", {"", 3}, 3, stale},
      {"no stored session", "project:/gone", {"r1", 3}, 3, stale},
      {"keeping more than the base holds", "project:/a", {"r1", 3}, 4, "cannot keep more messages than the base holds"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    auto db = open_db(tmp.path());
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->save("project:/a", record(kFirstSave), "r1").ok());
    RawDb raw(tmp.path() / "sessions.db");
    auto before = live_rows(raw);
    auto saved =
        db->save_tail(c.scope_key, c.base, c.keep, record(R"({"updatedAt":300,"messages":[{"id":"late"}]})"), "r9");
    ASSERT_FALSE(saved.ok()) << c.name;
    EXPECT_EQ(saved.error(), c.error) << c.name;
    EXPECT_EQ(live_rows(raw), before) << c.name;
    EXPECT_EQ(raw.one("SELECT revision FROM sessions WHERE scope_key = 'project:/a'"), "t:r1") << c.name;
  }
}

// Two pages hold the same scope: each stores its own conversation whole, with the same message
// count and in the same millisecond. The first page's tail names its own save, which is no longer
// what is stored, so it is refused and the second page's conversation stays whole.
TEST(SessionsDbSaveTail, ATailOfAnotherWritersSaveWithTheSameCountAndTimeIsRefused) {
  TempDir tmp;
  auto db = open_db(tmp.path());
  ASSERT_TRUE(db);
  // Both pages store two messages with updatedAt 100, so only the revision tells page A's save
  // from page B's.
  ASSERT_TRUE(
      db->save(
            "project:/a",
            record(
                R"({"updatedAt":100,"messages":[{"id":"m1","content":"page A"},{"id":"m2","content":"A's reply"}]})"),
            "page-a-1")
          .ok());
  ASSERT_TRUE(
      db->save(
            "project:/a",
            record(
                R"({"updatedAt":100,"messages":[{"id":"m1","content":"page B"},{"id":"m2","content":"B's reply"}]})"),
            "page-b-1")
          .ok());
  RawDb raw(tmp.path() / "sessions.db");
  auto before = live_rows(raw);
  // Page A's base names "page-a-1", but "page-b-1" is stored, so the count of 2 alone does not let
  // the tail through.
  auto tail = db->save_tail("project:/a", StoredBase{"page-a-1", 2}, 2,
                            record(R"({"updatedAt":101,"messages":[{"id":"m3","content":"A goes on"}]})"), "page-a-2");
  ASSERT_FALSE(tail.ok());
  EXPECT_EQ(tail.error(), "the stored session is not the one this save builds on");
  EXPECT_EQ(live_rows(raw), before);
  // The second page's own tail still builds on what it stored.
  ASSERT_TRUE(db->save_tail("project:/a", StoredBase{"page-b-1", 2}, 2,
                            record(R"({"updatedAt":102,"messages":[{"id":"m3","content":"B goes on"}]})"), "page-b-2")
                  .ok());
  // json_extract reads content from the stored data. B's two messages are followed by B's tail,
  // and nothing of page A's remains.
  EXPECT_EQ(raw.rows("SELECT json_extract(data, '$.content') FROM messages ORDER BY seq"),
            (std::vector<std::vector<std::string>>{{"t:page B"}, {"t:B's reply"}, {"t:B goes on"}}));
}

// A revision is used as a base only until the next save replaces it.
TEST(SessionsDbSaveTail, EachSaveNamesTheNextBase) {
  TempDir tmp;
  auto db = open_db(tmp.path());
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->save("project:/a", record(kFirstSave), "r1").ok());
  // Keeping 3 and adding m4 stores four messages under "r2".
  ASSERT_TRUE(
      db->save_tail("project:/a", StoredBase{"r1", 3}, 3, record(R"({"updatedAt":200,"messages":[{"id":"m4"}]})"), "r2")
          .ok());
  // The base the last tail built on is gone; the one it stored is the next.
  EXPECT_FALSE(
      db->save_tail("project:/a", StoredBase{"r1", 3}, 3, record(R"({"updatedAt":201,"messages":[]})"), "r3").ok());
  // The next base is the revision and count the last tail stored: "r2" with 4 messages.
  EXPECT_TRUE(
      db->save_tail("project:/a", StoredBase{"r2", 4}, 4, record(R"({"updatedAt":202,"messages":[]})"), "r3").ok());
  // A tail without a revision of its own leaves nothing to build on.
  EXPECT_TRUE(
      db->save_tail("project:/a", StoredBase{"r3", 4}, 4, record(R"({"updatedAt":203,"messages":[]})"), std::nullopt)
          .ok());
  // The tail saved with std::nullopt replaced "r3" with no revision, and the refusals in the
  // earlier test show that an empty revision matches nothing. So no base can follow that save.
  EXPECT_FALSE(
      db->save_tail("project:/a", StoredBase{"r3", 4}, 4, record(R"({"updatedAt":204,"messages":[]})"), "r4").ok());
}

// A whole save that names no revision removes the stored one. Clearing the row and saving it again
// without a revision does the same.
TEST(SessionsDbSaveTail, ASessionStoredWithoutARevisionIsNeverABase) {
  TempDir tmp;
  auto db = open_db(tmp.path());
  ASSERT_TRUE(db);
  // This first save makes "r1" a valid base, which the next save then takes away.
  ASSERT_TRUE(db->save("project:/a", record(R"({"updatedAt":1,"messages":[{"id":"m1"}]})"), "r1").ok());
  // A whole save that names no revision (the old state file's import, say) replaces it.
  ASSERT_TRUE(db->save("project:/a", record(R"({"updatedAt":1,"messages":[{"id":"m1"}]})")).ok());
  // The row still holds the same message, but its revision is gone, so "r1" is refused.
  EXPECT_FALSE(
      db->save_tail("project:/a", StoredBase{"r1", 1}, 1, record(R"({"updatedAt":2,"messages":[]})"), "r2").ok());
  // Cleared and saved again by another writer: the old revision is gone with the row.
  ASSERT_TRUE(db->save("project:/b", record(R"({"messages":[{"id":"m1"}]})"), "rb").ok());
  // clear deletes the row along with its revision "rb".
  ASSERT_TRUE(db->clear("project:/b").ok());
  ASSERT_TRUE(db->save("project:/b", record(R"({"messages":[{"id":"m1"}]})")).ok());
  // "rb" is refused even though the row looks the same as before the clear.
  EXPECT_FALSE(db->save_tail("project:/b", StoredBase{"rb", 1}, 1, record(R"({"messages":[]})"), "rb2").ok());
}

// The trigger aborts the insert of the message with id "bad". That insert comes after keep 1 has
// dropped the stored m2 and t1 and "fine" has been written. Every step is undone: rows, messages
// and the revision "r1" match what was stored before.
TEST(SessionsDbSaveTail, AFailingInsertRollsBackTheWholeSave) {
  TempDir tmp;
  auto db = open_db(tmp.path());
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->save("project:/a", record(kFirstSave), "r1").ok());
  RawDb raw(tmp.path() / "sessions.db");
  auto before = live_rows(raw);
  raw.exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON messages WHEN NEW.msg_id = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END");
  auto saved = db->save_tail("project:/a", StoredBase{"r1", 3}, 1,
                             record(R"({"updatedAt":300,"messages":[{"id":"fine"},{"id":"bad"}]})"), "r2");
  ASSERT_FALSE(saved.ok());
  // The test only requires the trigger's text to appear somewhere in the error.
  EXPECT_NE(saved.error().find("refused by trigger"), std::string::npos) << saved.error();
  EXPECT_EQ(live_rows(raw), before);
  EXPECT_EQ(raw.one("SELECT revision FROM sessions"), "t:r1");
}

// Message text that does not parse is dropped and the others are kept. A session column of the
// wrong type fails the whole load.
TEST(SessionsDbLoad, UnparsableMessageTextsAreLeftOutAndOtherBadColumnsFail) {
  TempDir tmp;
  auto db = open_db(tmp.path());
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->save("project:/a", record(R"({"messages":[{"id":"a"},{"id":"b"},{"id":"c"}]})")).ok());
  RawDb raw(tmp.path() / "sessions.db");
  // Damages the middle of three messages, so the loaded list must close the gap and keep a and c
  // in order.
  raw.exec("UPDATE messages SET data = '{not json' WHERE seq = 1");
  auto all = db->load_all();
  ASSERT_TRUE(all.ok()) << all.error();
  EXPECT_EQ(dump_compact(all->at("project:/a")["messages"]), R"([{"id":"a"},{"id":"c"}])");

  // SQLite cannot convert 'expensive' to REAL, so it is stored as TEXT in the cost column. The
  // error names index 2, cost's place in load_all's own query.
  raw.exec("UPDATE sessions SET cost = 'expensive'");
  auto failed = db->load_all();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "invalid column type text at index 2 (cost), expected real");
}

// A summary holds the session's columns, its revision and a count of its message rows. The project
// row has two messages and revision "r1". The issue row has none and no revision, so its values
// read null.
TEST(SessionsDbLive, SummariesGiveEachSessionsValuesRevisionAndMessageCountWithoutItsMessages) {
  TempDir tmp;
  auto db = open_db(tmp.path());
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->save("project:/a",
                       record(R"({"cost":2,"updatedAt":7,"sdkSessionId":"s","messages":[{"id":"a"},{"id":"b"}]})"),
                       "r1")
                  .ok());
  ASSERT_TRUE(db->save("issue:/a:qd-1", record(R"({"messages":[]})")).ok());
  auto summaries = db->list_live();
  ASSERT_TRUE(summaries.ok()) << summaries.error();
  // Keying the summaries by scope makes the check independent of the order list_live returns them
  // in.
  std::map<std::string, std::string> by_scope;
  for (const auto& summary : *summaries) by_scope[summary.scope_key] = dump_compact(live_summary_to_json(summary));
  EXPECT_EQ(
      by_scope,
      (std::map<std::string, std::string>{
          {"issue:/a:qd-1", R"({"cost":null,"messageCount":0,"revision":null,"sdkSessionId":null,"updatedAt":null})"},
          {"project:/a", R"({"cost":2.0,"messageCount":2,"revision":"r1","sdkSessionId":"s","updatedAt":7})"},
      }));

  RawDb raw(tmp.path() / "sessions.db");
  // A text updated_at breaks the typed read in list_live the way a text cost breaks load_all.
  raw.exec("UPDATE sessions SET updated_at = 'late' WHERE scope_key = 'project:/a'");
  auto failed = db->list_live();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "invalid column type text at index 3 (updated_at), expected integer");
}

// load_live_text must return the same message list that load_all builds, from stored texts that
// include damaged and hand-made ones.
TEST(SessionsDbLive, OneSessionsTextReadsItsMessagesAsTheWholeLoadDoes) {
  TempDir tmp;
  auto db = open_db(tmp.path());
  ASSERT_TRUE(db);
  // Stored texts as a save writes them, and as a damaged or hand-made row may hold them.
  const std::string deep_at_limit = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  const std::string too_deep = std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']');
  const std::vector<std::string> texts = {
      R"({"content":"hi","id":"a","role":"user"})",
      "{not json",
      R"( { "id" : "spaced", "n" : [ 1 , 2.5 ] } )",
      R"({"id":"lone \ud800 surrogate"})",
      R"({"id":"pair \ud83d\ude00"})",
      "\xEF\xBB\xBF{\"id\":\"after a byte-order mark\"}",
      R"({"id":"\"quoted\" and \\ud800 as text"})",
      deep_at_limit,
      too_deep,
      "{\"id\":\"bad utf-8 \xC3\x28\"}",
      R"("just a text")",
  };
  ASSERT_TRUE(
      db->save("project:/a", record(R"({"cost":1,"updatedAt":3,"sdkSessionId":"s","messages":[]})"), "r9").ok());
  RawDb raw(tmp.path() / "sessions.db");
  for (size_t i = 0; i < texts.size(); ++i) {
    // Each text is inserted as hex cast to TEXT, so its exact bytes reach the column. That covers
    // the byte-order mark and the invalid UTF-8 sequence, with no SQL quoting to get wrong. The
    // rows have seq 0 to 10 and NULL msg_id, role and at.
    raw.exec("INSERT INTO messages (scope_key, seq, data) VALUES ('project:/a', " + std::to_string(i) + ", " +
             "CAST(X'" +
             [&] {
               std::string hex;
               // Bytes are read as unsigned char, so values of 0x80 and above print as two hex
               // digits rather than a sign-extended number.
               for (unsigned char c : texts[i]) hex += fmt::format("{:02X}", c);
               return hex;
             }() +
             "' AS TEXT))");
  }

  auto text = db->load_live_text("project:/a");
  ASSERT_TRUE(text.ok()) << text.error();
  ASSERT_TRUE(text->has_value());
  auto all = db->load_all();
  ASSERT_TRUE(all.ok()) << all.error();
  // The returned text must itself be valid JSON, or this parse would throw and fail the test.
  json loaded = json::parse(**text);
  EXPECT_EQ(loaded["messages"], all->at("project:/a")["messages"]);
  EXPECT_EQ(loaded["messages"].size(), 7u);
  // A text the whole load reads as it is goes out as stored.
  EXPECT_NE((*text)->find(R"( { "id" : "spaced", "n" : [ 1 , 2.5 ] } )"), std::string::npos);
  loaded.erase("messages");
  // The live text carries the revision, which load_all's record does not, and prints cost as 1.0.
  EXPECT_EQ(dump_compact(loaded), R"({"cost":1.0,"revision":"r9","sdkSessionId":"s","updatedAt":3})");
  // The prefix shows keys in sorted order, with cost first and messages next.
  EXPECT_EQ((*text)->substr(0, 20), R"({"cost":1.0,"message)");

  // An unknown key is not an error. It gives an empty optional.
  auto none = db->load_live_text("project:/none");
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(none->has_value());

  // Without CAST, the hex literal stays a BLOB, and load_live_text rejects the column's type
  // instead of skipping the row as it does with bad text.
  raw.exec("UPDATE messages SET data = X'7B7D' WHERE seq = 0");
  auto failed = db->load_live_text("project:/a");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "invalid column type blob at index 0 (data), expected text");
}

// clear removes the session's row and its messages, and clearing a key that was never stored still
// succeeds.
TEST(SessionsDbClear, RemovesTheSessionWithItsMessagesAndUnknownKeysAreNoError) {
  TempDir tmp;
  auto db = open_db(tmp.path());
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->save("project:/a", record(R"({"messages":[1,2]})")).ok());
  ASSERT_TRUE(db->save("project:/b", record(R"({"messages":[3]})")).ok());
  ASSERT_TRUE(db->clear("project:/a").ok());
  ASSERT_TRUE(db->clear("project:/unknown").ok());
  RawDb raw(tmp.path() / "sessions.db");
  // Only b's message remains, so a's messages went with its row.
  EXPECT_EQ(raw.rows("SELECT scope_key, seq FROM messages"),
            (std::vector<std::vector<std::string>>{{"t:project:/b", "i:0"}}));
  auto all = db->load_all();
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->size(), 1u);
  EXPECT_EQ(all->count("project:/b"), 1u);
}

// The trigger lets seq 0 be inserted and refuses seq 1. The failed save must leave cost 1 and the
// messages old0 and old1, not new0 alone.
TEST(SessionsDbTransactions, AFailingStatementRollsBackAndLeavesTheOldRows) {
  TempDir tmp;
  auto db = open_db(tmp.path());
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->save("project:/a", record(R"({"cost":1,"messages":[{"id":"old0"},{"id":"old1"}]})")).ok());
  RawDb raw(tmp.path() / "sessions.db");
  raw.exec(
      "CREATE TRIGGER refuse_second BEFORE INSERT ON messages WHEN NEW.seq = 1 "
      "BEGIN SELECT RAISE(ABORT, 'second message refused'); END");
  auto saved = db->save("project:/a", record(R"({"cost":9,"messages":[{"id":"new0"},{"id":"new1"}]})"));
  ASSERT_FALSE(saved.ok());
  // The error is exactly the trigger's message.
  EXPECT_EQ(saved.error(), "second message refused");
  EXPECT_EQ(raw.one("SELECT cost FROM sessions"), "r:1.0");
  EXPECT_EQ(raw.rows("SELECT msg_id FROM messages ORDER BY seq"),
            (std::vector<std::vector<std::string>>{{"t:old0"}, {"t:old1"}}));

  // The connection is usable afterwards: no transaction was left open.
  ASSERT_TRUE(db->save("project:/b", record(R"({"messages":[{"id":"only"}]})")).ok());
  // Two sessions now exist, so the save after the failure committed normally.
  EXPECT_EQ(raw.one("SELECT COUNT(*) FROM sessions"), "i:2");

  raw.exec(
      "CREATE TRIGGER refuse_archive BEFORE INSERT ON archived_messages "
      "BEGIN SELECT RAISE(ABORT, 'archive refused'); END");
  // archive_session fails in the same way, and no archived session row is left behind.
  auto archived = db->archive_session("u1", "project:/a", std::string("t"), record(R"({"messages":[1]})"));
  ASSERT_FALSE(archived.ok());
  EXPECT_EQ(archived.error(), "archive refused");
  EXPECT_EQ(raw.one("SELECT COUNT(*) FROM archived_sessions"), "i:0");
}

// import_missing copies only the keys that have no row yet and returns how many it copied. Stored
// rows are kept, so b's cost stays 1.0 and not 99.
TEST(SessionsDbImport, CopiesOnlyMissingScopeKeysAndStopsAtTheFirstFailure) {
  TempDir tmp;
  auto db = open_db(tmp.path());
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->save("project:/b", record(R"({"cost":1})")).ok());
  std::map<std::string, json> legacy = {
      {"project:/a", record(R"({"cost":2,"messages":[{"id":"x"}]})")},
      {"project:/b", record(R"({"cost":99})")},
      {"project:/c", record(R"({"cost":3})")},
  };
  auto copied = db->import_missing(legacy);
  ASSERT_TRUE(copied.ok()) << copied.error();
  EXPECT_EQ(*copied, 2u);
  RawDb raw(tmp.path() / "sessions.db");
  EXPECT_EQ(raw.rows("SELECT scope_key, cost FROM sessions ORDER BY scope_key"),
            (std::vector<std::vector<std::string>>{
                {"t:project:/a", "r:2.0"}, {"t:project:/b", "r:1.0"}, {"t:project:/c", "r:3.0"}}));
  // Running the same import again copies nothing, since every key now has a row.
  auto none = db->import_missing(legacy);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, 0u);

  raw.exec(
      "CREATE TRIGGER refuse_e BEFORE INSERT ON sessions WHEN NEW.scope_key = 'project:/e' "
      "BEGIN SELECT RAISE(ABORT, 'no e'); END");
  // The map visits d, e and f in key order. d is committed, e is refused by the trigger, and f is
  // never tried.
  auto failed =
      db->import_missing({{"project:/d", record("{}")}, {"project:/e", record("{}")}, {"project:/f", record("{}")}});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "no e");
  // The map's order is the order of the copies: the one before the failure stays, the one after is not tried.
  EXPECT_EQ(raw.rows("SELECT scope_key FROM sessions WHERE scope_key > 'project:/c' ORDER BY scope_key"),
            (std::vector<std::vector<std::string>>{{"t:project:/d"}}));
}

// Archives are listed newest first by archived_at, each with its message count, and archiving
// again under the same uid replaces that archive.
TEST(SessionsDbArchive, ListsNewestFirstWithCountsAndReplacesUnderOneUid) {
  TempDir tmp;
  auto db = open_db(tmp.path());
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->save("project:/a", record(R"({"cost":1,"messages":[{"id":"live"}]})")).ok());
  ASSERT_TRUE(
      db->archive_session("u1", "project:/a", std::string("First"),
                          record(R"({"cost":1,"sdkSessionId":"s1","updatedAt":5,"messages":[{"id":"a"},{"id":"b"}]})"))
          .ok());
  // std::nullopt as the title reads back as a null title.
  ASSERT_TRUE(db->archive_session("u2", "project:/a", std::nullopt, record(R"({"messages":[]})")).ok());
  ASSERT_TRUE(db->archive_session("u3", "project:/other", std::string("x"), record(R"({})")).ok());
  RawDb raw(tmp.path() / "sessions.db");
  // Fixed archive times make the order certain: u2 at 200 lists before u1 at 100. u3 belongs to
  // another scope and is not listed.
  raw.exec("UPDATE archived_sessions SET archived_at = 100 WHERE uid = 'u1'");
  raw.exec("UPDATE archived_sessions SET archived_at = 200 WHERE uid = 'u2'");

  auto listed = db->list_archived("project:/a");
  ASSERT_TRUE(listed.ok()) << listed.error();
  json summaries = json::array();
  // Each summary is parsed back into json, so the whole list prints as one array with sorted keys.
  for (const auto& s : *listed) summaries.push_back(json::parse(dump_compact(archived_summary_to_json(s))));
  EXPECT_EQ(
      dump_compact(summaries),
      R"([{"archivedAt":200,"cost":null,"messageCount":0,"sdkSessionId":null,"title":null,"uid":"u2","updatedAt":null},)"
      R"({"archivedAt":100,"cost":1.0,"messageCount":2,"sdkSessionId":"s1","title":"First","uid":"u1","updatedAt":5}])");
  // The live session is not touched by archiving.
  EXPECT_EQ(raw.one("SELECT COUNT(*) FROM messages"), "i:1");

  // load_archived returns a record shaped like load_all's, with cost as 1.0.
  auto loaded = db->load_archived("u1");
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ(dump_compact(**loaded),
            R"({"cost":1.0,"messages":[{"id":"a"},{"id":"b"}],"sdkSessionId":"s1","updatedAt":5})");

  // A second archive under u1 replaces it whole, messages included.
  ASSERT_TRUE(
      db->archive_session("u1", "project:/a", std::string("Second"), record(R"({"messages":[{"id":"c"}]})")).ok());
  // The uid's row now has the second title.
  EXPECT_EQ(raw.rows("SELECT title FROM archived_sessions WHERE uid = 'u1'"),
            (std::vector<std::vector<std::string>>{{"t:Second"}}));
  // Its messages are replaced too: a and b are gone and only c remains.
  EXPECT_EQ(raw.rows("SELECT msg_id FROM archived_messages WHERE uid = 'u1'"),
            (std::vector<std::vector<std::string>>{{"t:c"}}));

  // Deleting u1 removes its messages and leaves u2 and u3.
  ASSERT_TRUE(db->delete_archived("u1").ok());
  EXPECT_EQ(raw.one("SELECT COUNT(*) FROM archived_messages WHERE uid = 'u1'"), "i:0");
  EXPECT_EQ(raw.one("SELECT COUNT(*) FROM archived_sessions"), "i:2");
}

// Each archive call succeeds on a uid or scope that was never stored, returning nothing or an
// empty list.
TEST(SessionsDbArchive, UnknownUidsAndScopesAreNoErrors) {
  TempDir tmp;
  auto db = open_db(tmp.path());
  ASSERT_TRUE(db);
  auto loaded = db->load_archived("missing");
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_FALSE(loaded->has_value());
  auto listed = db->list_archived("project:/none");
  ASSERT_TRUE(listed.ok());
  EXPECT_TRUE(listed->empty());
  EXPECT_TRUE(db->delete_archived("missing").ok());
}

// prune receives the project paths that still exist. It moves every live session whose
// project_path is not among them into the archive and returns the count. Issue keys have no
// project_path and stay. One call gives every moved session the same time stamp and a uid of scope
// key, "#prune-", stamp and a running index. With stamp S, project:/b becomes
// "project:/b#prune-S-0" and project:/c becomes "project:/c#prune-S-1".
TEST(SessionsDbPrune, MovesVanishedProjectSessionsWithNumberedUids) {
  TempDir tmp;
  auto db = open_db(tmp.path());
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->save("project:/a", record(R"({"messages":[{"id":"a"}]})")).ok());
  ASSERT_TRUE(db->save("project:/b", record(R"({"cost":2,"updatedAt":7,"messages":[{"id":"b0"},{"id":"b1"}]})")).ok());
  ASSERT_TRUE(db->save("project:/c", record(R"({})")).ok());
  ASSERT_TRUE(db->save("issue:/b:qn-1", record(R"({"messages":[{"id":"i"}]})")).ok());

  int64_t before = unix_millis_now();
  // "/unrelated" matches no stored session. Only /a's session is kept, so /b and /c move.
  auto moved = db->prune({"/a", "/unrelated"});
  int64_t after = unix_millis_now();
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(*moved, 2u);

  RawDb raw(tmp.path() / "sessions.db");
  EXPECT_EQ(raw.rows("SELECT scope_key FROM sessions ORDER BY scope_key"),
            (std::vector<std::vector<std::string>>{{"t:issue:/b:qn-1"}, {"t:project:/a"}}));
  auto archived = raw.rows("SELECT uid, scope_key, project_path, archived_at FROM archived_sessions ORDER BY uid");
  ASSERT_EQ(archived.size(), 2u);
  // The stamp is taken from the first archived row and used for both expected uids, which shows
  // that one call uses a single time.
  std::string stamp = archived[0][3].substr(2);
  EXPECT_GE(std::stoll(stamp), before);
  EXPECT_LE(std::stoll(stamp), after);
  EXPECT_EQ(archived[0],
            (std::vector<std::string>{"t:project:/b#prune-" + stamp + "-0", "t:project:/b", "t:/b", "i:" + stamp}));
  EXPECT_EQ(archived[1],
            (std::vector<std::string>{"t:project:/c#prune-" + stamp + "-1", "t:project:/c", "t:/c", "i:" + stamp}));

  auto listed = db->list_archived("project:/b");
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  // A pruned archive has no title and no sdkSessionId but keeps cost 2.0, updatedAt 7 and its two
  // messages.
  EXPECT_EQ(dump_compact(archived_summary_to_json((*listed)[0])),
            R"({"archivedAt":)" + stamp +
                R"(,"cost":2.0,"messageCount":2,"sdkSessionId":null,"title":null,"uid":"project:/b#prune-)" + stamp +
                R"(-0","updatedAt":7})");
  auto loaded = db->load_archived("project:/b#prune-" + stamp + "-0");
  ASSERT_TRUE(loaded.ok());
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ(dump_compact((**loaded)["messages"]), R"([{"id":"b0"},{"id":"b1"}])");

  // Every stored project path present: nothing moves. An empty set moves every project session.
  auto none = db->prune({"/a"});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, 0u);
  // An empty set moves every project session that remains, here only /a.
  auto all = db->prune({});
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(*all, 1u);
  EXPECT_EQ(raw.rows("SELECT scope_key FROM sessions"), (std::vector<std::vector<std::string>>{{"t:issue:/b:qn-1"}}));
}

// A trigger forbids deleting project:/b's live row. prune moves /a, then fails on /b and stops.
TEST(SessionsDbPrune, StopsAtTheFirstFailureKeepingEarlierMoves) {
  TempDir tmp;
  auto db = open_db(tmp.path());
  ASSERT_TRUE(db);
  for (const char* key : {"project:/a", "project:/b", "project:/c"})
    ASSERT_TRUE(db->save(key, record(R"({"messages":[{"id":"m"}]})")).ok());
  RawDb raw(tmp.path() / "sessions.db");
  raw.exec(
      "CREATE TRIGGER keep_b BEFORE DELETE ON sessions WHEN OLD.scope_key = 'project:/b' "
      "BEGIN SELECT RAISE(ABORT, 'b is pinned'); END");
  // The error is exactly the trigger's message.
  auto moved = db->prune({});
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error(), "b is pinned");
  // /a was moved before the failure; /b's copy was rolled back; /c was not tried.
  EXPECT_EQ(raw.rows("SELECT scope_key FROM archived_sessions"),
            (std::vector<std::vector<std::string>>{{"t:project:/a"}}));
  // Only /a's single message was archived. /b's archive copy was undone with its failed move.
  EXPECT_EQ(raw.one("SELECT COUNT(*) FROM archived_messages"), "i:1");
  EXPECT_EQ(raw.rows("SELECT scope_key FROM sessions ORDER BY scope_key"),
            (std::vector<std::vector<std::string>>{{"t:project:/b"}, {"t:project:/c"}}));
  // /b and /c each still hold their one live message.
  EXPECT_EQ(raw.one("SELECT COUNT(*) FROM messages"), "i:2");
}
