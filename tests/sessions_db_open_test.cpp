// Opening and closing the session database: a damaged file is moved aside instead of stopping
// start-up, and a closed database has its write-ahead log folded back into the file.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "sessions_db.h"
#include "setup.h"
#include "shell/logging.h"
#include "store/store.h"
#include "test_support.h"

using namespace quarn;
using quarn::testing::read_file;
using quarn::testing::TempDir;
using quarn::testing::TestShell;
using quarn::testing::write_file;
namespace fs = std::filesystem;

namespace {

json session(int n) {
  return json{{"sdkSessionId", "s" + std::to_string(n)},
              {"cost", 0.5},
              {"updatedAt", 1700000000000 + n},
              {"messages", {{{"id", "m"}, {"role", "user"}, {"content", std::string(300, 'x')}}}}};
}

// The bytes of a real session database with many sessions, its log folded back, cut to half.
std::string truncated_real_database() {
  TempDir tmp;
  auto db = SessionsDb::load(tmp.path());
  EXPECT_TRUE(db.ok()) << db.error();
  for (int i = 0; i < 400; ++i) EXPECT_TRUE((*db)->save("project:/p" + std::to_string(i), session(i)).ok());
  (*db)->close();
  std::string bytes = read_file(tmp.path() / "sessions.db");
  EXPECT_GT(bytes.size(), 100000u);
  return bytes.substr(0, bytes.size() / 2);
}

// The bytes of a whole real session database whose first page, the schema's, is overwritten after
// its header: only SQLite itself can tell that it is damaged.
std::string real_database_with_a_broken_schema_page() {
  TempDir tmp;
  auto db = SessionsDb::load(tmp.path());
  EXPECT_TRUE(db.ok()) << db.error();
  EXPECT_TRUE((*db)->save("project:/p", session(1)).ok());
  (*db)->close();
  std::string bytes = read_file(tmp.path() / "sessions.db");
  for (size_t i = 100; i < 4096 && i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5 ^ (i & 0xff));
  return bytes;
}

// The files of the directory whose names begin with `prefix`, by name, with their bytes.
std::map<std::string, std::string> files_named(const fs::path& dir, const std::string& prefix) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.rfind(prefix, 0) == 0) out[name] = read_file(e.path());
  }
  return out;
}

// Opens the file alone, without a log beside it, and counts its live sessions.
std::optional<int> sessions_in(const fs::path& file) {
  sqlite3* db = nullptr;
  std::optional<int> count;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM sessions", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
      count = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return count;
}

}  // namespace

TEST(SessionsDbStartUp, DamagedFileIsMovedAsideWithItsLogAndSetUpGoesOn) {
  std::string garbage;
  for (int i = 0; i < 5000; ++i) garbage += static_cast<char>((i * 7919) % 251);
  const struct {
    const char* name;
    std::string db, wal, shm;
    const char* damage;
  } cases[] = {
      {"bytes that are no database", garbage, "", "", "not a database: the file does not begin with an SQLite header"},
      {"too short for a header", "SQLite format 3", "", "",
       "not a database: the file does not begin with an SQLite header"},
      {"a real database cut to half", truncated_real_database(), "", "", "cut short: the file holds "},
      {"a real database with a broken schema page", real_database_with_a_broken_schema_page(), "", "",
       "database disk image is malformed"},
      {"no database, with a log and shared memory beside it", garbage, std::string(4000, 'w'), std::string(32768, 's'),
       "not a database: the file does not begin with an SQLite header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path data = tmp.path() / "data";
    write_file(data / "sessions.db", c.db);
    if (!c.wal.empty()) write_file(data / "sessions.db-wal", c.wal);
    if (!c.shm.empty()) write_file(data / "sessions.db-shm", c.shm);
    log::set_stdout(false);
    log::open_file(tmp.path() / "logs", "test.log");

    TestShell shell(data);
    setup_app(shell.ctx);  // ends the test program when set-up fails
    auto db = shell.ctx.registry.get<SessionsDb>();
    ASSERT_TRUE(db);

    // The damaged files, under one name, with their original bytes.
    auto aside = files_named(data, "sessions.db.corrupt-");
    ASSERT_EQ(aside.size(), 1u + !c.wal.empty() + !c.shm.empty());
    const std::string name = aside.begin()->first;
    EXPECT_TRUE(aside.at(name) == c.db);
    if (!c.wal.empty()) {
      EXPECT_TRUE(aside.at(name + "-wal") == c.wal);
    }
    if (!c.shm.empty()) {
      EXPECT_TRUE(aside.at(name + "-shm") == c.shm);
    }
    const std::string log_text = read_file(tmp.path() / "logs" / "test.log");
    EXPECT_NE(log_text.find("[app_lib::sessions_db][WARN] sessions.db is damaged (" + std::string(c.damage)),
              std::string::npos)
        << log_text;
    EXPECT_NE(log_text.find("); moved it to " + (data / name).string() + " and started with a new session database"),
              std::string::npos)
        << log_text;

    // A new database in its place, which the session commands use.
    Answer saved = shell.call("save_agent_session", json{{"scopeKey", "project:/p"}, {"session", session(1)}}.dump());
    ASSERT_TRUE(saved.ok) << saved.json;
    Answer all = shell.call("load_all_agent_sessions", "{}");
    ASSERT_TRUE(all.ok) << all.json;
    EXPECT_TRUE(json::parse(all.json).contains("project:/p"));
    shutdown_app(shell.ctx);
  }
}

TEST(SessionsDbStartUp, AFileThatCannotBeOpenedIsNoDamageAndStaysWhereItIs) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "sessions.db");
  auto db = SessionsDb::load(tmp.path());
  ASSERT_FALSE(db.ok());
  EXPECT_TRUE(fs::is_directory(tmp.path() / "sessions.db"));
  EXPECT_TRUE(files_named(tmp.path(), "sessions.db.corrupt-").empty());
}

TEST(SessionsDbStartUp, StateFileThatIsNotUtf8IsMovedAsideAndSetUpGoesOn) {
  TempDir tmp;
  const fs::path data = tmp.path() / "data";
  const std::string text = "{\"dev_root\":\"/dev\\u00e9\xe9\"}";
  write_file(data / "state.json", text);
  TestShell shell(data);
  setup_app(shell.ctx);
  auto aside = files_named(data, "state.json.corrupt-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(aside.begin()->second == text);
  Answer state = shell.call("get_app_state", "{}");
  ASSERT_TRUE(state.ok) << state.json;
  EXPECT_TRUE(json::parse(state.json).at("dev_root").is_null());
  shutdown_app(shell.ctx);
}

TEST(SessionsDbStartUp, ClosingFoldsTheLogBackIntoTheFile) {
  TempDir tmp;
  TestShell shell(tmp.path());
  setup_app(shell.ctx);
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(shell
                    .call("save_agent_session",
                          json{{"scopeKey", "project:/p" + std::to_string(i)}, {"session", session(i)}}.dump())
                    .ok);
  // While open, the saves are in the write-ahead log.
  ASSERT_TRUE(fs::exists(tmp.path() / "sessions.db-wal"));
  ASSERT_GT(fs::file_size(tmp.path() / "sessions.db-wal"), 0u);

  shutdown_app(shell.ctx);
  EXPECT_FALSE(fs::exists(tmp.path() / "sessions.db-wal"));
  EXPECT_FALSE(fs::exists(tmp.path() / "sessions.db-shm"));
  // The file alone holds every session; a copy of it is a whole database.
  fs::copy_file(tmp.path() / "sessions.db", tmp.path() / "copy.db");
  EXPECT_EQ(sessions_in(tmp.path() / "copy.db"), 20);
  // A call that still comes is answered with an error, not a fault.
  Answer late = shell.call("load_all_agent_sessions", "{}");
  EXPECT_FALSE(late.ok);
}
