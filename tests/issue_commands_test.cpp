/*
 * Exercises the issue commands end to end through a test shell whose context manages a Store
 * loaded from a temporary data directory, with a scripted double answering for the tracker's
 * command-line tool. Tests seed the double's issues, call commands by name with JSON arguments,
 * and then check the Answer's JSON, the argument vectors the double logged, and the cached
 * IssueCache both in memory and in state.json. A refresh reads the default list, then the blocked
 * list, then runs a by-id list for cached ids the default list left out. merge_reconciled, which
 * decides how those results are combined, is tested on its own. Error tests check that a refused
 * or failing call runs nothing further and leaves the state file as it was.
 */
#include "commands/issues.h"

#include <gtest/gtest.h>
#include <map>
#include <thread>

#include "fixtures/qn_double/double.h"
#include "setup.h"
#include "shell/child_process.h"
#include "store/state_reader.h"
#include "store/store.h"
#include "test_support.h"

using namespace quarn;
using quarn::testing::double_issue;
using quarn::testing::QnDouble;
using quarn::testing::read_file;
using quarn::testing::TempDir;
using quarn::testing::TestShell;
using Args = std::vector<std::string>;

namespace {

// Fixture giving every test a fresh temporary directory, a shell, the store it manages, and a
// double seeded with three issues.
class IssueCommands : public ::testing::Test {
 protected:
  // The store is loaded and registered before seeding, so every command in a test goes through
  // this one store.
  void SetUp() override {
    child::ignore_sigpipe();
    // An assertion failure here ends SetUp, and gtest then skips the test body.
    auto loaded = Store::load(data_dir());
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    store = *loaded;
    // The shell's registry manages the same shared Store the fixture holds, so store->read() in a
    // test sees exactly what the commands wrote.
    shell.ctx.registry.manage<Store>(store);
    // With "next" at 4, the first issue any test creates is expected to come back as qd-4.
    qn.seed({{"issues", {double_issue("qd-1", "one"), double_issue("qd-2", "two"), double_issue("qd-3", "three")}},
             {"next", 4}});
  }

  // The same directory is passed to both Store::load and the TestShell, so the state.json the
  // shell writes is the one the tests read back.
  std::filesystem::path data_dir() const { return tmp.path() / "data"; }
  std::string project_args() const { return json{{"projectPath", qn.dir()}}.dump(); }

  // The answer's value; fails the test on an error answer.
  json ok_value(const Answer& a) {
    EXPECT_TRUE(a.ok) << a.json;
    return json::parse(a.json);
  }
  // An error answer carries a JSON string, so its text is parsed out of a.json rather than
  // compared raw.
  std::string error_text(const Answer& a) {
    EXPECT_FALSE(a.ok) << a.json;
    return json::parse(a.json).get<std::string>();
  }
  // An issue without an "id" shows up as "?", so a malformed entry still appears in the compared
  // list.
  static Args ids_of(const json& issues) {
    Args out;
    for (const auto& i : issues) out.push_back(i.value("id", "?"));
    return out;
  }
  // at() throws when the project has no cache entry, so this is only called after something has
  // stored one.
  IssueCache cached() { return store->read().issues.at(qn.dir()); }

  // tmp is declared first so it is built before qn and shell, whose initializers read tmp.path().
  TempDir tmp;
  QnDouble qn{tmp.path()};
  TestShell shell{data_dir()};
  std::shared_ptr<Store> store;
};

}  // namespace

// Reseeding replaces the fixture's three issues with two and adds a blocked list that names
// "elsewhere", which is not an issue id.
TEST_F(IssueCommands, FirstRefreshOfAProject) {
  qn.seed({{"issues", {double_issue("qd-1", "one"), double_issue("qd-2", "two")}}, {"blocked", {"qd-2", "elsewhere"}}});
  Answer a = shell.call("list_issues", project_args());
  ASSERT_TRUE(a.ok) << a.json;
  // Compact, with the cache's keys in their declared order.
  EXPECT_EQ(a.json.find(R"({"fetched_at":")"), 0u) << a.json;
  // blocked_ids keeps "elsewhere" as given, order is null before any board write, and archived_ids
  // starts empty.
  EXPECT_NE(a.json.find(R"(],"blocked_ids":["qd-2","elsewhere"],"order":null,"archived_ids":[]})"), std::string::npos);
  json cache = json::parse(a.json);
  EXPECT_EQ(ids_of(cache["issues"]), (Args{"qd-1", "qd-2"}));
  EXPECT_EQ(cache["issues"][0]["title"], "one");
  // No cache before: no by-id run.
  EXPECT_EQ(qn.argvs(), (std::vector<Args>{{"list", "--json", "--no-pager", "-n", "0"}, {"blocked", "--json"}}));
  // Stored and written.
  EXPECT_EQ(dump_compact(issue_cache_to_json(cached())), a.json);
  // The file is parsed back rather than compared as text, so the test checks content and not the
  // file's byte layout.
  auto on_disk = parse_state_file(read_file(data_dir() / "state.json"));
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->issues.at(qn.dir()), cached());
}

// Checks that cached issues the default list no longer prints are fetched by id and appended after
// the fresh ones.
TEST_F(IssueCommands, HiddenIssueIsReconciledAndAppended) {
  ASSERT_TRUE(shell.call("list_issues", project_args()).ok);
  // The first refresh stores all three issues in the cache, so all three are candidates for the
  // by-id run later.
  ASSERT_TRUE(shell.call("set_archived_ids", json{{"projectPath", qn.dir()}, {"ids", {"qd-1", "qd-3"}}}.dump()).ok);

  // qd-1 drops out of the default list and changes meanwhile; qd-3 is gone from the tracker.
  json s = qn.store();
  // Trace: the default list will print qd-2 and qd-4, because qd-1 is hidden and qd-3 is erased;
  // qd-1 still exists with its edited title.
  s["issues"][0]["title"] = "one, edited";
  s["issues"].erase(2);
  s["hidden"] = {"qd-1"};
  s["issues"].push_back(double_issue("qd-4", "four"));
  qn.seed(s);
  // Clearing the log leaves only the second refresh's runs to count.
  qn.clear_log();

  json cache = ok_value(shell.call("list_issues", project_args()));
  // qd-2 and qd-4 come in default-list order, then qd-1, taken from the by-id run; qd-3 is printed
  // by neither run and is dropped.
  EXPECT_EQ(ids_of(cache["issues"]), (Args{"qd-2", "qd-4", "qd-1"}));
  EXPECT_EQ(cache["issues"][2]["title"], "one, edited");  // the by-id form, not the old cached copy
  EXPECT_EQ(cache["archived_ids"], json({"qd-1"}));       // qd-3 left with its issue
  auto argvs = qn.argvs();
  // Three runs are expected: the default list, the blocked list, and the by-id list.
  ASSERT_EQ(argvs.size(), 3u);
  // Only ids that were cached and missing from the fresh list are asked for, here qd-1 and qd-3,
  // joined by a comma; qd-2 was printed and is not asked for.
  EXPECT_EQ(argvs[2], (Args{"list", "--all", "--json", "--no-pager", "-n", "0", "--id", "qd-1,qd-3"}));
}

// A failure in the by-id step must abort the whole refresh, even though the earlier list runs
// succeeded.
TEST_F(IssueCommands, FailingByIdRunLeavesTheStateFileUntouched) {
  ASSERT_TRUE(shell.call("list_issues", project_args()).ok);
  ASSERT_TRUE(
      shell.call("set_board_order", json{{"projectPath", qn.dir()}, {"order", {{"inbox", {"qd-2"}}}}}.dump()).ok);
  // The bytes of the file and the in-memory cache are both captured, so both can be compared
  // exactly afterwards.
  std::string before = read_file(data_dir() / "state.json");
  IssueCache cache_before = cached();

  json s = qn.store();
  // Hiding qd-2 forces a by-id run, which is the step made to fail below.
  s["hidden"] = {"qd-2"};
  qn.seed(s);
  // The control entry named list-all is made to fail with exit code 1 and a stderr line.
  qn.control({{"list-all", {{"stderr", "database is locked\n"}, {"exit", 1}}}});
  // The trailing newline of stderr is absent from the message.
  EXPECT_EQ(error_text(shell.call("list_issues", project_args())),
            "`qn list` exited with exit status: 1: database is locked");
  EXPECT_EQ(read_file(data_dir() / "state.json"), before);
  EXPECT_EQ(cached(), cache_before);
}

// Board writes that land while a refresh is in flight must not be lost when the refresh stores its
// result.
TEST_F(IssueCommands, BoardWritesDuringARefreshSurviveIt) {
  ASSERT_TRUE(shell.call("list_issues", project_args()).ok);
  auto started = tmp.path() / "blocked-started";
  auto release = tmp.path() / "blocked-release";
  // The control for the blocked run creates the started file and then waits until the release file
  // exists, and it does this once.
  qn.control({{"blocked", {{"started_file", started.string()}, {"block_until", release.string()}, {"once", true}}}});

  // A shared_ptr is used so the answer slot outlives the callback, which is captured by value and
  // only runs later on the main loop.
  auto answer = std::make_shared<std::optional<Answer>>();
  Call call{"list_issues", json{{"projectPath", qn.dir()}}, [answer](Answer a) { *answer = std::move(a); }};
  // dispatch is used instead of shell.call so the test can act while the refresh is still running.
  ASSERT_TRUE(dispatcher().dispatch(shell.ctx, std::move(call)));
  // The refresh is inside its blocked run now (the default list has already been read).
  for (int i = 0; i < 2000 && !std::filesystem::exists(started); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(std::filesystem::exists(started));

  json order = {{"inbox", {"qd-3"}}, {"ready", {"qd-1"}}, {"in_progress", json::array()}, {"done", {"qd-2"}}};
  ASSERT_TRUE(shell.call("set_board_order", json{{"projectPath", qn.dir()}, {"order", order}}.dump()).ok);
  // "nope" is not an issue id, and archived_ids ends up holding only qd-2.
  ASSERT_TRUE(shell.call("set_archived_ids", json{{"projectPath", qn.dir()}, {"ids", {"qd-2", "nope"}}}.dump()).ok);
  // Creating the release file lets the blocked run finish, and the refresh then completes.
  quarn::testing::write_file(release, "");

  // Runs the main loop until the dispatch callback has filled the answer.
  ASSERT_TRUE(shell.main.run_until([&] { return answer->has_value(); }));
  json cache = ok_value(**answer);
  // The refresh result carries the order written during it, not the order it started with, and so
  // do the memory cache and the file.
  EXPECT_EQ(cache["order"], order);
  EXPECT_EQ(cache["archived_ids"], json({"qd-2"}));
  EXPECT_EQ(cached().order, order);
  auto on_disk = parse_state_file(read_file(data_dir() / "state.json"));
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->issues.at(qn.dir()).order, order);
}

// Maps each accepted status to its write run, then checks that unsupported statuses run nothing.
TEST_F(IssueCommands, StatusChanges) {
  ASSERT_TRUE(shell.call("list_issues", project_args()).ok);
  struct Case {
    const char* name;
    json args;
    Args argv;  // the write run; the refresh follows
  } cases[] = {
      {"open with a reason ignores it",
       {{"id", "qd-1"}, {"status", "open"}, {"reason", "why"}},
       {"update", "--status", "open", "--", "qd-1"}},
      {"in progress, reason missing",
       {{"id", "qd-1"}, {"status", "in_progress"}},
       {"update", "--status", "in_progress", "--", "qd-1"}},
      {"closed with a null reason",
       {{"id", "qd-2"}, {"status", "closed"}, {"reason", nullptr}},
       {"close", "--", "qd-2"}},
      {"closed, reason missing", {{"id", "qd-2"}, {"status", "closed"}}, {"close", "--", "qd-2"}},
      {"closed with a reason",
       {{"id", "qd-3"}, {"status", "closed"}, {"reason", " fixed it"}},
       {"close", "--reason= fixed it", "--", "qd-3"}},
  };
  // For each case, one write is followed by a refresh of two list runs; no issue is hidden, so no
  // by-id run happens and three runs are logged.
  for (const auto& c : cases) {
    qn.clear_log();
    json args = c.args;
    args["projectPath"] = qn.dir();
    Answer a = shell.call("update_issue_status", args.dump());
    ASSERT_TRUE(a.ok) << c.name << ": " << a.json;
    auto argvs = qn.argvs();
    ASSERT_EQ(argvs.size(), 3u) << c.name;
    EXPECT_EQ(argvs[0], c.argv) << c.name;
    EXPECT_EQ(argvs[1][0], "list") << c.name;
    json cache = json::parse(a.json);
    // The returned cache comes from the refresh that follows the write, so the issue already shows
    // the new status.
    for (const auto& issue : cache["issues"]) {
      if (issue["id"] == args["id"]) {
        EXPECT_EQ(issue["status"], args["status"]) << c.name;
      }
    }
  }
  // The leading space of " fixed it" reaches the tracker unchanged.
  EXPECT_EQ(qn.store()["issues"][2]["close_reason"], " fixed it");

  // Status matching is exact and case-sensitive: a capital letter, a leading space, another word,
  // or an empty string are all refused.
  for (const char* status : {"Closed", " closed", "done", ""}) {
    qn.clear_log();
    Answer a =
        shell.call("update_issue_status",
                   json{{"projectPath", qn.dir()}, {"id", "qd-1"}, {"status", status}, {"reason", nullptr}}.dump());
    EXPECT_EQ(error_text(a), std::string("unsupported status: ") + status);
    // Refusal happens before any tool run, so the log stays empty.
    EXPECT_TRUE(qn.calls().empty()) << status;
  }
}

TEST_F(IssueCommands, CreateIssue) {
  // The title " New " is passed untrimmed, a null description is left out, the empty dep is
  // dropped, and the unknown "extra" key is ignored.
  json input = {{"title", " New "}, {"description", nullptr}, {"priority", "1"}, {"deps", {"qd-1", ""}}, {"extra", 5}};
  Answer a = shell.call("create_issue", json{{"projectPath", qn.dir()}, {"input", input}}.dump());
  ASSERT_TRUE(a.ok) << a.json;
  // The answer's keys are id then cache, and the new id is qd-4 because of the seeded "next".
  EXPECT_EQ(a.json.find(R"({"id":"qd-4","cache":{"fetched_at":)"), 0u) << a.json;
  json result = json::parse(a.json);
  EXPECT_EQ(ids_of(result["cache"]["issues"]), (Args{"qd-1", "qd-2", "qd-3", "qd-4"}));
  EXPECT_EQ(qn.argvs().at(0), (Args{"create", "--title", " New ", "-p", "1", "--deps", "qd-1", "--silent"}));

  // The array form with all nine fields.
  qn.clear_log();
  // Positional form: the first element is the title and the second the description; the nulls
  // leave the other seven fields unset.
  json as_array = {"Arrayed", "d", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  a = shell.call("create_issue", json{{"projectPath", qn.dir()}, {"input", as_array}}.dump());
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(qn.argvs().at(0), (Args{"create", "--title", "Arrayed", "-d", "d", "--silent"}));
}

// Every field a write can carry reaches the tracker: the double stores what it was given.
TEST_F(IssueCommands, EveryWriteFieldReachesTheTracker) {
  // Priority is sent as the text "1" but is stored as the number 1; the label " chat " is trimmed
  // and the empty label is dropped.
  json input = {{"title", "Full"},  {"description", "D"},
                {"priority", "1"},  {"issue_type", "bug"},
                {"parent", "qd-1"}, {"acceptance", "A"},
                {"design", "G"},    {"notes", "N"},
                {"deps", {"qd-2"}}, {"labels", {"ui", " chat ", ""}}};
  Answer a = shell.call("create_issue", json{{"projectPath", qn.dir()}, {"input", input}}.dump());
  ASSERT_TRUE(a.ok) << a.json;
  json stored = qn.store()["issues"].back();
  EXPECT_EQ(stored["id"], "qd-4");
  for (const auto& [key, value] : std::map<std::string, json>{{"title", "Full"},
                                                              {"description", "D"},
                                                              {"priority", 1},
                                                              {"issue_type", "bug"},
                                                              {"parent", "qd-1"},
                                                              {"acceptance_criteria", "A"},
                                                              {"design", "G"},
                                                              {"notes", "N"},
                                                              {"labels", {"ui", "chat"}}})
    EXPECT_EQ(stored[key], value) << key;
  // Each dep becomes a dependency entry of type "blocks".
  EXPECT_EQ(stored["dependencies"], json::parse(R"([{"depends_on_id":"qd-2","type":"blocks"}])"));

  // Unlike update_issue_status, update_issue changes status along with the other fields in a
  // single write.
  json update = {{"id", "qd-4"},
                 {"title", "Fuller"},
                 {"priority", "0"},
                 {"issue_type", "feature"},
                 {"status", "in_progress"},
                 {"acceptance", "A2"},
                 {"design", "G2"},
                 {"notes", "N2"},
                 {"description", "D2"},
                 {"labels", {"backend"}}};
  a = shell.call("update_issue", json{{"projectPath", qn.dir()}, {"input", update}}.dump());
  ASSERT_TRUE(a.ok) << a.json;
  stored = qn.store()["issues"].back();
  for (const auto& [key, value] : std::map<std::string, json>{{"title", "Fuller"},
                                                              {"description", "D2"},
                                                              {"priority", 0},
                                                              {"issue_type", "feature"},
                                                              {"status", "in_progress"},
                                                              {"acceptance_criteria", "A2"},
                                                              {"design", "G2"},
                                                              {"notes", "N2"},
                                                              {"labels", {"backend"}}})
    EXPECT_EQ(stored[key], value) << key;

  // Labels that are not a list of texts are refused before the tool runs.
  qn.clear_log();
  // A single string where a list is expected is refused, and the error names the field.
  a = shell.call("create_issue", json{{"projectPath", qn.dir()}, {"input", {{"title", "t"}, {"labels", "ui"}}}}.dump());
  EXPECT_NE(error_text(a).find("`labels`"), std::string::npos) << a.json;
  EXPECT_TRUE(qn.calls().empty());
}

// Every case fails JSON decoding of `input`, so no run happens and the store is never written.
TEST_F(IssueCommands, MalformedInputIsRefusedBeforeTheToolRuns) {
  struct Case {
    const char* command;
    json input;
    std::string fragment;
  } cases[] = {
      {"create_issue", {{"description", "no title"}}, "missing field `title`"},
      {"create_issue", {{"title", nullptr}}, "`title`"},
      {"create_issue", {{"title", "t"}, {"priority", 1}}, "`priority`"},
      {"create_issue", {{"title", "t"}, {"deps", {"a", 2}}}, "`deps`"},
      {"create_issue", {{"title", "t"}, {"deps", "a"}}, "`deps`"},
      {"create_issue", json::array({"t", nullptr}), "expected struct CreateIssueInput with 9 elements"},
      {"create_issue", "t", "expected struct CreateIssueInput"},
      {"create_issue", nullptr, "expected struct CreateIssueInput"},
      {"update_issue", {{"title", "no id"}}, "missing field `id`"},
      {"update_issue", {{"id", "qd-1"}, {"status", 3}}, "`status`"},
      {"update_issue", json::array({"qd-1"}), "expected struct UpdateIssueInput with 10 elements"},
      {"update_issue", 7, "expected struct UpdateIssueInput"},
  };
  qn.clear_log();
  for (const auto& c : cases) {
    // Each error names both the argument and the command before giving the specific fragment.
    std::string text = error_text(shell.call(c.command, json{{"projectPath", qn.dir()}, {"input", c.input}}.dump()));
    EXPECT_NE(text.find(std::string("invalid args `input` for command `") + c.command + "`"), std::string::npos)
        << text;
    EXPECT_NE(text.find(c.fragment), std::string::npos) << text;
  }
  // A missing input key gets its own message, distinct from a malformed value.
  std::string missing = error_text(shell.call("create_issue", json{{"projectPath", qn.dir()}}.dump()));
  EXPECT_NE(missing.find("missing required key input"), std::string::npos) << missing;
  EXPECT_TRUE(qn.calls().empty());
  // No command reached the store, so state.json was never created.
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "state.json"));
}

// The create succeeds but the refresh after it fails, and the answer carries the refresh error.
TEST_F(IssueCommands, WriteFollowedByAFailingRefreshReportsTheRefresh) {
  qn.control({{"list", {{"stderr", "list broke"}, {"exit", 3}}}});
  Answer a = shell.call("create_issue", json{{"projectPath", qn.dir()}, {"input", {{"title", "x"}}}}.dump());
  EXPECT_EQ(error_text(a), "`qn list` exited with exit status: 3: list broke");
  // Three seeded issues plus the one just created gives four.
  EXPECT_EQ(qn.store()["issues"].size(), 4u);  // the tracker has it all the same

  // The control is cleared before the next one is set, so the failing list control does not carry
  // over.
  qn.control(json::object());
  // Empty create output leaves no id to report, and that is its own error.
  qn.control({{"create", {{"stdout", ""}}}});
  EXPECT_EQ(error_text(shell.call("create_issue", json{{"projectPath", qn.dir()}, {"input", {{"title", "x"}}}}.dump())),
            "`qn create` returned no issue id");
}

TEST_F(IssueCommands, UpdateIssue) {
  // Unlike create, update trims the title; the status is passed through unchecked, and an empty
  // parent is still sent as an argument.
  json input = {{"id", "qd-2"}, {"title", " Renamed "}, {"parent", ""}, {"status", "whatever"}};
  Answer a = shell.call("update_issue", json{{"projectPath", qn.dir()}, {"input", input}}.dump());
  ASSERT_TRUE(a.ok) << a.json;
  json result = json::parse(a.json);
  EXPECT_EQ(result["id"], "qd-2");
  EXPECT_EQ(result["cache"]["issues"][1]["title"], "Renamed");
  EXPECT_EQ(result["cache"]["issues"][1]["status"], "whatever");
  // Update sends the status with -s, whereas update_issue_status uses --status; "--" comes before
  // the id.
  EXPECT_EQ(qn.argvs().at(0), (Args{"update", "--title", "Renamed", "-s", "whatever", "--parent", "", "--", "qd-2"}));

  Answer missing = shell.call("update_issue", json{{"projectPath", qn.dir()}, {"input", {{"id", "qd-99"}}}}.dump());
  // The tool's own stderr message for an unknown id is carried into the error text.
  EXPECT_EQ(error_text(missing), "`qn update` exited with exit status: 1: Error: no issue found matching \"qd-99\"");
}

TEST_F(IssueCommands, GetIssueReplacesTheCachedCopyInPlace) {
  // Without a cache: the issue comes back, nothing is added, the file is written all the same.
  Answer first = shell.call("get_issue", json{{"projectPath", qn.dir()}, {"id", "qd-2"}}.dump());
  json shown = ok_value(first);
  EXPECT_EQ(shown["id"], "qd-2");
  // With no cache present, get_issue adds no project entry, yet it still writes the state file.
  EXPECT_TRUE(store->read().issues.empty());
  EXPECT_TRUE(std::filesystem::exists(data_dir() / "state.json"));

  ASSERT_TRUE(shell.call("list_issues", project_args()).ok);
  ASSERT_TRUE(
      shell.call("set_board_order", json{{"projectPath", qn.dir()}, {"order", {{"done", {"qd-1"}}}}}.dump()).ok);
  IssueCache before = cached();
  Answer a = shell.call("get_issue", json{{"projectPath", qn.dir()}, {"id", "qd-2"}}.dump());
  json issue = ok_value(a);
  // "dependents" is present, which shows the stored copy is the detailed show form and not the
  // list form.
  EXPECT_TRUE(issue.contains("dependents"));
  IssueCache after = cached();
  // Only index 1, which is qd-2, is replaced; its neighbours, fetched_at, and the order stay as
  // they were.
  EXPECT_EQ(after.issues[1], issue);
  EXPECT_EQ(after.issues[0], before.issues[0]);
  EXPECT_EQ(after.issues[2], before.issues[2]);
  EXPECT_EQ(after.fetched_at, before.fetched_at);
  EXPECT_EQ(after.order, before.order);

  // The printed id decides which cached issue is replaced, not the requested one.
  qn.control({{"show", {{"stdout", R"([{"id":"qd-3","title":"from show"}])"}}}});
  ASSERT_TRUE(shell.call("get_issue", json{{"projectPath", qn.dir()}, {"id", "qd-1"}}.dump()).ok);
  // Index 2 holds qd-3, so the id printed by show picks the slot, even though qd-1 was requested.
  EXPECT_EQ(cached().issues[2]["title"], "from show");
  EXPECT_EQ(cached().issues[0], before.issues[0]);

  // An empty result array is reported with the id that was requested.
  qn.control({{"show", {{"stdout", "[]"}}}});
  EXPECT_EQ(error_text(shell.call("get_issue", json{{"projectPath", qn.dir()}, {"id", "qd-1"}}.dump())),
            "issue not found: qd-1");
}

TEST_F(IssueCommands, GetCachedIssues) {
  // With no cache yet, the answer is the JSON literal null.
  EXPECT_EQ(shell.call("get_cached_issues", project_args()).json, "null");
  Answer refreshed = shell.call("list_issues", project_args());
  ASSERT_TRUE(refreshed.ok);
  qn.clear_log();
  Answer a = shell.call("get_cached_issues", project_args());
  ASSERT_TRUE(a.ok);
  // The cached answer is byte-equal to the refresh answer and makes no tool runs.
  EXPECT_EQ(a.json, refreshed.json);
  EXPECT_TRUE(qn.calls().empty());
}

TEST_F(IssueCommands, StateWriteFailuresKeepTheChangeInMemory) {
  // A directory where the state file goes makes every rename over it fail.
  std::filesystem::create_directories(data_dir() / "state.json" / "occupied");
  std::string text = error_text(shell.call("list_issues", project_args()));
  // rfind(prefix, 0) == 0 tests that the text starts with the prefix.
  EXPECT_EQ(text.rfind("failed to persist issue cache: ", 0), 0u) << text;
  // The in-memory cache already holds the refresh even though the write to disk failed.
  EXPECT_EQ(ids_of(cached().issues), (Args{"qd-1", "qd-2", "qd-3"}));
  // get_issue also persists, so it fails the same way.
  text = error_text(shell.call("get_issue", json{{"projectPath", qn.dir()}, {"id", "qd-1"}}.dump()));
  EXPECT_EQ(text.rfind("failed to persist issue cache: ", 0), 0u) << text;
}

// merge_reconciled keeps the fresh list as given and then appends previously cached ids it lacks,
// in cache order, each in its by-id form. An id that the by-id run did not print is dropped.
TEST(MergeReconciled, Rules) {
  // Parses each case's text into the vector<json> form that merge_reconciled takes.
  auto j = [](const char* text) { return json::parse(text).get<std::vector<json>>(); };
  struct Case {
    const char* name;
    const char* fresh;
    const char* previous;
    const char* reconciled;
    const char* expect;
  } cases[] = {
      {"fresh only", R"([{"id":"a"},{"id":"b"}])", "[]", "[]", R"([{"id":"a"},{"id":"b"}])"},
      {"missing issue appended in its by-id form", R"([{"id":"a"}])", R"([{"id":"b","v":1},{"id":"a"}])",
       R"([{"id":"b","v":2}])", R"([{"id":"a"},{"id":"b","v":2}])"},
      {"cache order, not by-id order", R"([])", R"([{"id":"x"},{"id":"y"}])", R"([{"id":"y"},{"id":"x"}])",
       R"([{"id":"x"},{"id":"y"}])"},
      {"printed by neither: dropped", R"([{"id":"a"}])", R"([{"id":"gone"}])", "[]", R"([{"id":"a"}])"},
      {"a twice-cached id yields one copy, at the first place", "[]", R"([{"id":"d"},{"id":"e"},{"id":"d"}])",
       R"([{"id":"e"},{"id":"d","n":1}])", R"([{"id":"d","n":1},{"id":"e"}])"},
      {"later by-id element wins", "[]", R"([{"id":"d"}])", R"([{"id":"d","n":1},{"id":"d","n":2}])",
       R"([{"id":"d","n":2}])"},
      {"fresh without string id kept, duplicates too", R"([{"t":1},{"id":5},{"id":"a"},{"id":"a"},7])", "[]", "[]",
       R"([{"t":1},{"id":5},{"id":"a"},{"id":"a"},7])"},
      {"cached without string id dropped", R"([])", R"([{"t":1},{"id":5},"s"])", R"([{"t":1},{"id":5}])", "[]"},
      {"unasked by-id elements ignored", R"([{"id":"a"}])", R"([{"id":"a"}])", R"([{"id":"z"},{"id":"a","n":9}])",
       R"([{"id":"a"}])"},
  };
  // Results are compared as dumped text, so element order and exact content both count.
  for (const auto& c : cases)
    EXPECT_EQ(json(merge_reconciled(j(c.fresh), j(c.previous), j(c.reconciled))).dump(), json::parse(c.expect).dump())
        << c.name;
}

TEST_F(IssueCommands, TrackerOutputThatIsNotOneShallowArrayIsTheParseError) {
  const std::string prefix = "failed to parse `qn list --json` output: ";
  // nested(n) builds n opening brackets followed by n closing ones, so nested(2) is "[[]]".
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  struct Case {
    const char* name;
    std::string output;
    std::string error;  // a fragment of the error; empty: the refresh succeeds
  };
  // Per the expected text, the limit is 128, so the 129th bracket sits at byte 128 counting from
  // zero; junk after "[] " starts at byte 3.
  const Case cases[] = {
      {"nesting at the limit", nested(kMaxJsonDepth), ""},
      {"one level past the limit", nested(kMaxJsonDepth + 1), prefix + "nesting deeper than 128 levels at byte 128"},
      {"a hundred thousand levels", nested(100000), prefix + "nesting deeper than 128 levels"},
      {"a byte-order mark", "\xEF\xBB\xBF[]", prefix + "unexpected byte-order mark at byte 0"},
      {"non-ASCII junk", "\xE2\x9C\x97 no tracker database here", "last read: '\xE2\x9C\x97' (at byte 0)"},
      {"junk starting with a two-byte letter", "\xC3\x84rger", "last read: '\xC3\x84' (at byte 0)"},
      {"junk after the array", "[] \xC3\x84rger", "(at byte 3)"},
  };
  for (const auto& c : cases) {
    // Each case starts with no cache, so a failed parse can be checked by the project having no
    // entry afterwards.
    ASSERT_TRUE(store->update([](AppState& s) { s.issues.clear(); }).ok());
    qn.control({{"list", {{"stdout", c.output}}}});
    Answer a = shell.call("list_issues", project_args());
    if (c.error.empty()) {
      // Output is cut to 200 characters because the deep cases are very long.
      EXPECT_TRUE(a.ok) << c.name << ": " << a.json.substr(0, 200);
      // The cache holds the deep value and the state file reads back with it.
      auto on_disk = parse_state_file(read_file(data_dir() / "state.json"));
      ASSERT_TRUE(on_disk) << c.name;
      // The deep value at the limit must also survive the round trip through state.json.
      EXPECT_EQ(on_disk->issues.at(qn.dir()).issues, cached().issues) << c.name;
      continue;
    }
    std::string text = error_text(a);
    EXPECT_EQ(text.rfind(prefix, 0), 0u) << c.name << ": " << text;
    EXPECT_NE(text.find(c.error), std::string::npos) << c.name << ": " << text;
    // A parse failure stores nothing for the project.
    EXPECT_EQ(store->read().issues.count(qn.dir()), 0u) << c.name;
  }
}

TEST_F(IssueCommands, NulInAPathOrIdIsRefusedAndRunsNothing) {
  ASSERT_TRUE(shell.call("list_issues", project_args()).ok);
  const std::string before = read_file(data_dir() / "state.json");
  qn.clear_log();
  // The explicit length keeps the embedded NUL, which conversion from a plain literal would cut
  // at.
  const std::string ghost = qn.dir() + std::string("\0/elsewhere", 10);
  const std::string id = std::string("qd-1\0--help", 11);
  struct Case {
    const char* command;
    json args;
    std::string error;
  };
  // A path holding a NUL is reported as a missing directory, an id holding one as not found, and a
  // field holding one is refused with the tool's name.
  const Case cases[] = {
      {"list_issues", {{"projectPath", ghost}}, "project directory does not exist: " + ghost},
      {"get_issue", {{"projectPath", ghost}, {"id", "qd-1"}}, "project directory does not exist: " + ghost},
      {"get_issue", {{"projectPath", qn.dir()}, {"id", id}}, "issue not found: " + id},
      {"update_issue", {{"projectPath", qn.dir()}, {"input", {{"id", id}, {"title", "x"}}}}, "issue not found: " + id},
      {"update_issue_status",
       {{"projectPath", qn.dir()}, {"id", id}, {"status", "closed"}, {"reason", nullptr}},
       "issue not found: " + id},
      {"update_issue_status",
       {{"projectPath", qn.dir()}, {"id", id}, {"status", "in_progress"}, {"reason", nullptr}},
       "issue not found: " + id},
      {"create_issue",
       {{"projectPath", ghost}, {"input", {{"title", "t"}}}},
       "project directory does not exist: " + ghost},
      {"create_issue",
       {{"projectPath", qn.dir()}, {"input", {{"title", std::string("t\0x", 3)}}}},
       "`qn create` cannot be given an argument that holds a NUL character"},
      {"update_issue",
       {{"projectPath", qn.dir()}, {"input", {{"id", "qd-1"}, {"notes", std::string("a\0b", 3)}}}},
       "`qn update` cannot be given an argument that holds a NUL character"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_text(shell.call(c.command, c.args.dump())), c.error) << c.command << " " << c.args.dump();
  }
  // No case ran the tool, the state file is byte-for-byte unchanged, and no cache entry exists
  // under the NUL path.
  EXPECT_TRUE(qn.calls().empty());
  EXPECT_EQ(read_file(data_dir() / "state.json"), before);
  EXPECT_EQ(store->read().issues.count(ghost), 0u);
}
