/*
 * Exercises the agent-session commands through a TestShell: each test calls a command by name with
 * JSON argument text and compares the answer text, which passes through the dispatcher, the
 * SessionsDb managed in the shell's registry and the sqlite file sessions.db in a temporary data
 * directory. DbShell opens and registers that database before any call. Its exec helper edits the
 * file over a second connection, to set archive times or drop tables that the commands alone
 * cannot reach. The later tests run setup_app to check that it opens and registers the database,
 * moves sessions out of the old state.json map, and archives the live sessions of projects a
 * rescan no longer finds.
 */
#include "commands/agent_sessions.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "agent.h"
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

namespace {

// A shell whose registry holds a session database in its data directory.
struct DbShell {
  // Declared first because members are built in declaration order: shell and the database both
  // need this directory's path.
  TempDir tmp;
  TestShell shell{tmp.path()};
  // The same instance the registry holds, so a test could reach the database directly as well as
  // through commands.
  std::shared_ptr<SessionsDb> db;

  // Loads the database under the temporary directory and hands that shared pointer to the
  // registry, so every command in the test finds it managed.
  DbShell() {
    auto opened = SessionsDb::load(tmp.path());
    EXPECT_TRUE(opened.ok()) << opened.error();
    db = *opened;
    shell.ctx.registry.manage(db);
  }

  // The answer's JSON text, or "error: <text>" for a rejection.
  std::string call(const std::string& name, const std::string& args) {
    // A rejection carries its message as a JSON string, so it is parsed back to plain text; for
    // example an answer with ok false and json "\"x\"" becomes "error: x".
    Answer a = shell.call(name, args);
    return a.ok ? a.json : "error: " + json::parse(a.json).get<std::string>();
  }

  // Opens its own connection to the same file, so schema changes made here are seen by the
  // registered SessionsDb on its next statement. sqlite3_exec runs every semicolon-separated
  // statement in turn and stops at the first failure, whose message is shown.
  void exec(const std::string& sql) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((tmp.path() / "sessions.db").c_str(), &raw), SQLITE_OK);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
    // sqlite3_exec allocates the message only on failure; sqlite3_free of a null pointer does
    // nothing, so this runs on both paths.
    sqlite3_free(message);
    sqlite3_close(raw);
  }
};

}  // namespace

// A whole save (no base) replaces the scope's session; loading fills each absent field with null,
// and clearing answers null whether or not the scope existed.
TEST(AgentSessionCommands, LiveSessionRoundTrip) {
  DbShell s;
  EXPECT_EQ(s.call("load_all_agent_sessions", "{}"), "{}");
  EXPECT_EQ(
      s.call(
          "save_agent_session",
          R"({"scopeKey":"project:/p","session":{"updatedAt":3,"messages":[{"role":"user","id":"1","content":"hi"}],"cost":0.5,"sdkSessionId":"s"}})"),
      "null");
  EXPECT_EQ(s.call("save_agent_session", R"({"scopeKey":"issue:/p:qn-1","session":{"messages":[]}})"), "null");
  // Scope keys and each session's keys come back in sorted order, so "issue:…" precedes
  // "project:…". The issue session was saved with only messages, which is why cost, sdkSessionId
  // and updatedAt read null.
  EXPECT_EQ(
      s.call("load_all_agent_sessions", "null"),
      R"({"issue:/p:qn-1":{"cost":null,"messages":[],"sdkSessionId":null,"updatedAt":null},)"
      R"("project:/p":{"cost":0.5,"messages":[{"content":"hi","id":"1","role":"user"}],"sdkSessionId":"s","updatedAt":3}})");
  EXPECT_EQ(s.call("clear_agent_session", R"({"scopeKey":"project:/p"})"), "null");
  // Clearing a scope that was never saved is no error.
  EXPECT_EQ(s.call("clear_agent_session", R"({"scopeKey":"project:/never"})"), "null");
  EXPECT_EQ(s.call("load_all_agent_sessions", "{}"),
            R"({"issue:/p:qn-1":{"cost":null,"messages":[],"sdkSessionId":null,"updatedAt":null}})");
}

// A tail save names in base the message count and revision it builds on, keeps the first keep
// stored messages and appends the sent ones. Trace: r1 holds [hi]; base {1, r1} with keep 1 and
// [hello] leaves [hi, hello], updatedAt 4, cost 0.5, revision r2.
TEST(AgentSessionCommands, ATailSaveExtendsTheSessionItBuildsOn) {
  DbShell s;
  EXPECT_EQ(
      s.call(
          "save_agent_session",
          R"({"scopeKey":"project:/p","revision":"r1","session":{"updatedAt":3,"messages":[{"id":"1","role":"user","content":"hi"}],"cost":null,"sdkSessionId":null}})"),
      "null");
  EXPECT_EQ(
      s.call(
          "save_agent_session",
          R"({"scopeKey":"project:/p","base":{"messageCount":1,"revision":"r1"},"keep":1,"revision":"r2",)"
          R"("session":{"updatedAt":4,"messages":[{"id":"2","role":"assistant","content":"hello"}],"cost":0.5,"sdkSessionId":"s"}})"),
      "null");
  EXPECT_EQ(s.call("load_all_agent_sessions", "{}"),
            R"({"project:/p":{"cost":0.5,"messages":[{"content":"hi","id":"1","role":"user"},)"
            R"({"content":"hello","id":"2","role":"assistant"}],"sdkSessionId":"s","updatedAt":4}})");
  // The same base again is stale now: the session moved on to revision r2 with two messages.
  EXPECT_EQ(
      s.call(
          "save_agent_session",
          R"({"scopeKey":"project:/p","base":{"messageCount":1,"revision":"r1"},"keep":1,"revision":"r3","session":{"updatedAt":5,"messages":[]}})"),
      "error: failed to persist agent session: the stored session is not the one this save builds on");
  // Another page's whole save with the same count and time is not this page's base either.
  EXPECT_EQ(
      s.call(
          "save_agent_session",
          R"({"scopeKey":"project:/p","revision":"other","session":{"updatedAt":4,"messages":[{"id":"1"},{"id":"2"}]}})"),
      "null");
  // The whole save above set the revision to "other" with two messages, so a base of {2, r2}
  // matches the count but not the revision and is refused.
  EXPECT_EQ(
      s.call(
          "save_agent_session",
          R"({"scopeKey":"project:/p","base":{"messageCount":2,"revision":"r2"},"keep":2,"revision":"r3","session":{"updatedAt":5,"messages":[]}})"),
      "error: failed to persist agent session: the stored session is not the one this save builds on");
}

// list_agent_sessions gives each scope a summary with messageCount in place of the messages and
// its revision, null when a save named none; load_agent_session gives one scope with its messages
// and revision, or null when that scope holds nothing.
TEST(AgentSessionCommands, SummariesFirstThenOneScopesSessionWithItsRevision) {
  DbShell s;
  EXPECT_EQ(s.call("list_agent_sessions", "{}"), "{}");
  EXPECT_EQ(s.call("load_agent_session", R"({"scopeKey":"project:/p"})"), "null");
  EXPECT_EQ(
      s.call(
          "save_agent_session",
          R"({"scopeKey":"project:/p","revision":"r1","session":{"updatedAt":3,"messages":[{"role":"user","id":"1","content":"hi"}],"cost":0.5,"sdkSessionId":"s"}})"),
      "null");
  EXPECT_EQ(s.call("save_agent_session", R"({"scopeKey":"issue:/p:qn-1","session":{"messages":[]}})"), "null");
  EXPECT_EQ(s.call("list_agent_sessions", "null"),
            R"({"issue:/p:qn-1":{"cost":null,"messageCount":0,"revision":null,"sdkSessionId":null,"updatedAt":null},)"
            R"("project:/p":{"cost":0.5,"messageCount":1,"revision":"r1","sdkSessionId":"s","updatedAt":3}})");
  EXPECT_EQ(
      s.call("load_agent_session", R"({"scopeKey":"project:/p"})"),
      R"({"cost":0.5,"messages":[{"content":"hi","id":"1","role":"user"}],"revision":"r1","sdkSessionId":"s","updatedAt":3})");
  // The loaded revision is a base for the page's next save: a tail of nothing changes only the values.
  EXPECT_EQ(s.call("save_agent_session",
                   R"({"scopeKey":"project:/p","base":{"messageCount":1,"revision":"r1"},"keep":1,"revision":"r2",)"
                   R"("session":{"updatedAt":4,"messages":[],"cost":0.5,"sdkSessionId":"s"}})"),
            "null");
  EXPECT_EQ(
      s.call("load_agent_session", R"({"scopeKey":"project:/p"})"),
      R"({"cost":0.5,"messages":[{"content":"hi","id":"1","role":"user"}],"revision":"r2","sdkSessionId":"s","updatedAt":4})");
  // The dispatcher rejects the missing key before the database is used; the text names the key
  // both in the prefix and in the message.
  EXPECT_EQ(s.call("load_agent_session", "{}"),
            "error: invalid args `scopeKey` for command `load_agent_session`: command load_agent_session missing "
            "required key scopeKey");
}

// Archived sessions are kept by uid under a scope key, separate from live sessions: listing gives
// summaries for one scope, loading gives one archive's content, and deleting is answered null even
// for a uid already gone.
TEST(AgentSessionCommands, ArchiveListLoadDelete) {
  DbShell s;
  EXPECT_EQ(
      s.call(
          "archive_agent_session",
          R"({"uid":"u1","scopeKey":"project:/p","title":null,"session":{"cost":1,"messages":[{"id":"a"},{"id":"b"}]}})"),
      "null");
  // A missing title counts as none, like null.
  EXPECT_EQ(s.call("archive_agent_session", R"({"uid":"u2","scopeKey":"project:/p","session":{}})"), "null");
  // Archiving stamps its own time; fixed values of 10 and 20 make the listing order below certain.
  s.exec(
      "UPDATE archived_sessions SET archived_at = 10 WHERE uid = 'u1'; UPDATE archived_sessions SET archived_at = 20 "
      "WHERE uid = 'u2'");
  // The newest archive comes first. The cost given as 1 comes back as 1.0, so it is read back as a
  // floating-point value. Neither listing nor loading reports a revision, and loading leaves out
  // the title.
  EXPECT_EQ(
      s.call("list_archived_agent_sessions", R"({"scopeKey":"project:/p"})"),
      R"([{"archivedAt":20,"cost":null,"messageCount":0,"sdkSessionId":null,"title":null,"uid":"u2","updatedAt":null},)"
      R"({"archivedAt":10,"cost":1.0,"messageCount":2,"sdkSessionId":null,"title":null,"uid":"u1","updatedAt":null}])");
  EXPECT_EQ(s.call("list_archived_agent_sessions", R"({"scopeKey":"project:/none"})"), "[]");
  EXPECT_EQ(s.call("load_archived_agent_session", R"({"uid":"u1"})"),
            R"({"cost":1.0,"messages":[{"id":"a"},{"id":"b"}],"sdkSessionId":null,"updatedAt":null})");
  EXPECT_EQ(s.call("load_archived_agent_session", R"({"uid":"nope"})"), "null");
  EXPECT_EQ(s.call("delete_archived_agent_session", R"({"uid":"u1"})"), "null");
  EXPECT_EQ(s.call("delete_archived_agent_session", R"({"uid":"u1"})"), "null");
  EXPECT_EQ(s.call("load_archived_agent_session", R"({"uid":"u1"})"), "null");
}

// Each command has its own prefix before sqlite's message. Live-session commands fail on the
// sessions table and archive commands on archived_sessions, so each is tied to the table it reads
// first.
TEST(AgentSessionCommands, DatabaseErrorsCarryTheCommandsPrefix) {
  DbShell s;
  // Every table is gone: each operation meets the database's own error.
  s.exec("DROP TABLE messages; DROP TABLE sessions; DROP TABLE archived_messages; DROP TABLE archived_sessions;");
  struct Case {
    const char* name;
    const char* args;
    const char* error;
  };
  // Both forms of save are listed, whole and tail, since each must meet the missing table with the
  // same prefix.
  const Case cases[] = {
      {"load_all_agent_sessions", "{}", "failed to load agent sessions: no such table: sessions"},
      {"save_agent_session", R"({"scopeKey":"k","session":{}})",
       "failed to persist agent session: no such table: sessions"},
      {"save_agent_session", R"({"scopeKey":"k","base":{"messageCount":0,"revision":"r"},"keep":0,"session":{}})",
       "failed to persist agent session: no such table: sessions"},
      {"clear_agent_session", R"({"scopeKey":"k"})", "failed to clear agent session: no such table: sessions"},
      {"list_agent_sessions", "{}", "failed to list agent sessions: no such table: sessions"},
      {"load_agent_session", R"({"scopeKey":"k"})", "failed to load agent session: no such table: sessions"},
      {"archive_agent_session", R"({"uid":"u","scopeKey":"k","title":"t","session":{}})",
       "failed to archive agent session: no such table: archived_sessions"},
      {"list_archived_agent_sessions", R"({"scopeKey":"k"})",
       "failed to list archived agent sessions: no such table: archived_sessions"},
      {"load_archived_agent_session", R"({"uid":"u"})",
       "failed to load archived agent session: no such table: archived_sessions"},
      {"delete_archived_agent_session", R"({"uid":"u"})",
       "failed to delete archived agent session: no such table: archived_sessions"},
  };
  // Streaming the name tags a failing expectation with the command it came from.
  for (const auto& c : cases) EXPECT_EQ(s.call(c.name, c.args), std::string("error: ") + c.error) << c.name;
}

// No SessionsDb is managed here. The session:null call gets past argument checks and fails only
// when the database is looked up, so any refusal below that names an argument shows the check ran
// before that lookup.
TEST(AgentSessionCommands, ArgumentsAreCheckedBeforeTheDatabaseIsBorrowed) {
  TempDir tmp;
  TestShell shell(tmp.path());
  Answer missing = shell.call("save_agent_session", R"({"scopeKey":"k"})");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.json.find("missing required key session"), std::string::npos) << missing.json;
  Answer unmanaged = shell.call("save_agent_session", R"({"scopeKey":"k","session":null})");
  EXPECT_FALSE(unmanaged.ok);
  EXPECT_NE(unmanaged.json.find("state not managed for parameter `db` of command `save_agent_session`"),
            std::string::npos)
      << unmanaged.json;
  struct Refusal {
    const char* args;
    const char* text;
  };
  // Once keep is given a base is required; the base needs an integer messageCount of at least zero
  // and a string revision, keep may not be negative, and a top-level revision must be a string.
  const Refusal refusals[] = {
      {R"({"scopeKey":"k","keep":0,"session":{}})", "missing required key base"},
      {R"({"scopeKey":"k","keep":0,"base":null,"session":{}})", "invalid args `base`"},
      {R"({"scopeKey":"k","base":{"revision":"r"},"keep":0,"session":{}})", "invalid args `base`"},
      {R"({"scopeKey":"k","base":{"messageCount":-1,"revision":"r"},"keep":0,"session":{}})", "invalid args `base`"},
      // A base named by its time and count alone is no base: another writer's save may match both.
      {R"({"scopeKey":"k","base":{"messageCount":1,"updatedAt":1},"keep":0,"session":{}})", "invalid args `base`"},
      {R"({"scopeKey":"k","base":{"messageCount":1,"revision":7},"keep":0,"session":{}})", "invalid args `base`"},
      {R"({"scopeKey":"k","base":{"messageCount":1,"revision":"r"},"keep":-2,"session":{}})", "invalid args `keep`"},
      {R"({"scopeKey":"k","base":{"messageCount":1,"revision":"r"},"keep":0})", "missing required key session"},
      {R"({"scopeKey":"k","revision":7,"session":{}})", "invalid args `revision`"},
  };
  for (const auto& r : refusals) {
    Answer refused = shell.call("save_agent_session", r.args);
    EXPECT_FALSE(refused.ok) << r.args;
    EXPECT_NE(refused.json.find(r.text), std::string::npos) << refused.json;
  }
  // A title must be a string or null; a number is refused at the argument stage too.
  Answer title = shell.call("archive_agent_session", R"({"uid":"u","scopeKey":"k","title":5,"session":{}})");
  EXPECT_FALSE(title.ok);
  EXPECT_NE(title.json.find("invalid args `title`"), std::string::npos) << title.json;
}

// ---- set-up: the session database and the move of the old state file's sessions ----

namespace {

// What one set-up run logged and left: the log file text, state.json before and after, and the
// SessionsDb found in the registry afterwards.
struct SetupRun {
  std::string log;
  std::string state_before;
  std::string state_after;
  std::shared_ptr<SessionsDb> db;
};

// Runs set-up on `dir` (its state file written beforehand) and gives what it logged and left.
SetupRun run_setup(const std::filesystem::path& dir, TestShell& shell) {
  SetupRun run;
  run.state_before = read_file(dir / "state.json");
  log::set_stdout(false);
  log::open_file(dir / "logs", "setup.log");
  setup_app(shell.ctx);
  run.log = read_file(dir / "logs" / "setup.log");
  run.state_after = read_file(dir / "state.json");
  run.db = shell.ctx.registry.get<SessionsDb>();
  return run;
}

// A substring search, so needle need not be a whole log line.
bool has_line(const std::string& log, const std::string& needle) { return log.find(needle) != std::string::npos; }

// A complete old state file with its other fields empty and the given map under agent_sessions.
std::string state_with_sessions(const std::string& sessions_json) {
  return R"({"dev_root":null,"projects":[],"ignored":[],"issues":{},"agent_sessions":)" + sessions_json + "}";
}

}  // namespace

// The data directory does not exist yet: set-up must create it and the database file, and register
// the SessionsDb alongside the Store and AgentRegistry.
TEST(SetupSessions, OpensTheDatabaseInANewDirectoryAndRegistersIt) {
  TempDir tmp;
  auto dir = tmp.path() / "new" / "data";
  TestShell shell(dir);
  auto run = run_setup(dir, shell);
  EXPECT_TRUE(std::filesystem::exists(dir / "sessions.db"));
  ASSERT_TRUE(run.db);
  EXPECT_TRUE(shell.ctx.registry.get<Store>());
  EXPECT_TRUE(shell.ctx.registry.get<AgentRegistry>());
  EXPECT_EQ(shell.call("load_all_agent_sessions", "{}").json, "{}");
}

TEST(SetupSessions, NoOldSessionsMeansNoCopyNoLogAndNoRewrite) {
  for (const char* state : {R"({"dev_root":"/r"})", R"({"dev_root":"/r","agent_sessions":{}})"}) {
    TempDir tmp;
    write_file(tmp.path() / "state.json", state);
    TestShell shell(tmp.path());
    auto run = run_setup(tmp.path(), shell);
    EXPECT_EQ(run.state_after, state) << "state.json was rewritten";
    EXPECT_FALSE(has_line(run.log, "agent session")) << run.log;
  }
}

// project:/b is already stored with cost 7, so only the two other scopes are copied and the log
// counts 2.
TEST(SetupSessions, CopiesMissingSessionsLogsTheCountAndEmptiesTheOldMap) {
  TempDir tmp;
  {
    auto db = SessionsDb::load(tmp.path());
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE((*db)->save("project:/b", json::parse(R"({"cost":7})")).ok());
  }
  write_file(tmp.path() / "state.json",
             state_with_sessions(
                 R"({"project:/a":{"cost":1},"project:/b":{"cost":2},"issue:/a:x":{"messages":[{"id":"m"}]}})"));
  TestShell shell(tmp.path());
  auto run = run_setup(tmp.path(), shell);
  EXPECT_TRUE(has_line(run.log, "[app_lib][INFO] migrated 2 agent session(s) from state.json to sessions.db"))
      << run.log;
  // The space after the colon matches the indented form set-up writes state.json in.
  EXPECT_NE(run.state_after.find(R"("agent_sessions": {})"), std::string::npos) << run.state_after;
  auto all = run.db->load_all();
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->size(), 3u);
  // A scope already in the database is not overwritten by the state file's copy with cost 2.
  EXPECT_EQ(all->at("project:/b")["cost"], 7.0);  // the stored one is kept
  EXPECT_EQ(dump_compact(all->at("issue:/a:x")["messages"]), R"([{"id":"m"}])");
  // The Store's in-memory state is emptied too, not only the file.
  EXPECT_TRUE(shell.ctx.registry.get<Store>()->read().agent_sessions.empty());
}

// Nothing is copied, so nothing is logged, yet the old map is still emptied because every session
// in it is already stored.
TEST(SetupSessions, AllAlreadyStoredLogsNothingButStillEmptiesTheOldMap) {
  TempDir tmp;
  {
    auto db = SessionsDb::load(tmp.path());
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE((*db)->save("project:/a", json::parse("{}")).ok());
  }
  write_file(tmp.path() / "state.json", state_with_sessions(R"({"project:/a":{"cost":1}})"));
  TestShell shell(tmp.path());
  auto run = run_setup(tmp.path(), shell);
  EXPECT_FALSE(has_line(run.log, "migrated")) << run.log;
  EXPECT_NE(run.state_after.find(R"("agent_sessions": {})"), std::string::npos) << run.state_after;
}

// The trigger makes every insert into sessions abort with its message; the copy fails, a warning
// carries that message, and both state.json and the Store keep the map, so the next start tries
// again.
TEST(SetupSessions, ARefusedCopyWarnsAndKeepsTheOldMapForTheNextStart) {
  TempDir tmp;
  {
    auto db = SessionsDb::load(tmp.path());
    ASSERT_TRUE(db.ok());
  }
  {
    // The first load created the schema, so the trigger can be attached to the existing sessions
    // table over a raw connection.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((tmp.path() / "sessions.db").c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(
            raw, "CREATE TRIGGER refuse BEFORE INSERT ON sessions BEGIN SELECT RAISE(ABORT, 'read-only today'); END",
            nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(raw);
  }
  std::string state = state_with_sessions(R"({"project:/a":{"cost":1}})");
  write_file(tmp.path() / "state.json", state);
  TestShell shell(tmp.path());
  auto run = run_setup(tmp.path(), shell);
  EXPECT_TRUE(has_line(
      run.log, "[app_lib][WARN] agent-session migration to sqlite failed (kept in state.json): read-only today"))
      << run.log;
  EXPECT_EQ(run.state_after, state);
  EXPECT_EQ(shell.ctx.registry.get<Store>()->read().agent_sessions.size(), 1u);
}

// EXPECT_EXIT runs the block in a child process and checks its exit code 1 and that the message
// matches its standard error.
TEST(SetupSessionsDeathTest, AnUnopenableDatabaseStopsStartUp) {
  TempDir tmp;
  // A directory where the database file should be cannot be opened as a database.
  std::filesystem::create_directories(tmp.path() / "sessions.db");
  EXPECT_EXIT(
      {
        TestShell shell(tmp.path());
        log::set_stdout(false);
        setup_app(shell.ctx);
      },
      ::testing::ExitedWithCode(1), "failed to open sessions database: unable to open database file");
}

// Three projects, each marked by a .quarn directory, under one dev root; "ignored" is ignored, and
// "gone" is removed before rescanning, so only its project scope's live session should move to the
// archive.
TEST(SetupSessions, ARescanArchivesTheLiveSessionsOfVanishedProjectsOnly) {
  TempDir tmp;
  auto data = tmp.path() / "data";
  auto root = tmp.path() / "root";
  for (const char* name : {"kept", "ignored", "gone"}) std::filesystem::create_directories(root / name / ".quarn");
  TestShell shell(data);
  log::set_stdout(false);
  setup_app(shell.ctx);
  auto path_of = [&](const char* name) { return (root / name).string(); };
  ASSERT_TRUE(shell.call("set_dev_root", json{{"path", root.string()}}.dump()).ok);
  ASSERT_TRUE(shell.call("ignore_project", json{{"path", path_of("ignored")}}.dump()).ok);
  for (const char* name : {"kept", "ignored", "gone"}) {
    // The nested braces build a session whose messages array holds one object with the project's
    // name as id, hence messageCount 1 below.
    json args = {{"scopeKey", "project:" + path_of(name)}, {"session", {{"messages", {{{"id", name}}}}}}};
    ASSERT_EQ(shell.call("save_agent_session", args.dump()).json, "null");
  }
  // An issue scope of the vanished project stays live: only project scopes are moved.
  json issue_args = {{"scopeKey", "issue:" + path_of("gone") + ":qn-1"}, {"session", json::object()}};
  ASSERT_EQ(shell.call("save_agent_session", issue_args.dump()).json, "null");

  std::filesystem::remove_all(root / "gone");
  Answer scanned = shell.call("scan_projects", "{}");
  ASSERT_TRUE(scanned.ok) << scanned.json;

  json live = json::parse(shell.call("load_all_agent_sessions", "{}").json);
  std::vector<std::string> keys;
  // Collecting the keys in iteration order also checks they come out sorted.
  for (auto it = live.begin(); it != live.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"issue:" + path_of("gone") + ":qn-1", "project:" + path_of("ignored"),
                                            "project:" + path_of("kept")}));
  json archived = json::parse(
      shell.call("list_archived_agent_sessions", json{{"scopeKey", "project:" + path_of("gone")}}.dump()).json);
  ASSERT_EQ(archived.size(), 1u) << archived.dump();
  EXPECT_EQ(archived[0]["title"], nullptr);
  EXPECT_EQ(archived[0]["messageCount"], 1);
  // rfind with position 0 is a starts-with test: the uid is the scope key followed by "#prune-".
  EXPECT_EQ(archived[0]["uid"].get<std::string>().rfind("project:" + path_of("gone") + "#prune-", 0), 0u);
  EXPECT_EQ(
      json::parse(
          shell.call("list_archived_agent_sessions", json{{"scopeKey", "project:" + path_of("ignored")}}.dump()).json),
      json::array());
}

TEST(AgentSessionCommands, ALoneSurrogateIsStoredAsTheReplacementCharacter) {
  DbShell s;
  // Each lone half of a pair becomes U+FFFD; a whole pair stays the character it encodes.
  EXPECT_EQ(
      s.call(
          "save_agent_session",
          R"({"scopeKey":"project:/p","session":{"messages":[{"id":"1","role":"user","content":"cut \ud83d|\ude00| \ud83d\ude00"}]}})"),
      "null");
  // The expected bytes are spliced between raw-string pieces because a raw literal cannot hold \x
  // escapes; each lone half becomes the three-byte replacement character and the whole pair its
  // four-byte UTF-8 form.
  EXPECT_EQ(s.call("load_all_agent_sessions", "{}"),
            R"({"project:/p":{"cost":null,"messages":[{"content":"cut )"
            "\xEF\xBF\xBD|\xEF\xBF\xBD| \xF0\x9F\x98\x80"
            R"(","id":"1","role":"user"}],"sdkSessionId":null,"updatedAt":null}})");
}
