// The project registry commands through the dispatcher, against a real store and real trees.
#include <gtest/gtest.h>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "commands/app.h"
#include "fixtures/qn_double/double.h"
#include "sessions_prune.h"
#include "setup.h"
#include "shell/logging.h"
#include "store/state_reader.h"
#include "store/store.h"
#include "test_support.h"

using namespace quarn;
using quarn::testing::double_issue;
using quarn::testing::Gate;
using quarn::testing::read_file;
using quarn::testing::TempDir;
using quarn::testing::TestShell;
using quarn::testing::write_file;
namespace fs = std::filesystem;

namespace {

// Opens the gate when the scope ends, so that a failed assertion never leaves a pool thread blocked.
struct OpenOnExit {
  // Held by reference, so the gate must outlive this guard; in the tests the guard is declared
  // after its gate, so it is destroyed first and opens a gate that still exists.
  Gate& gate;
  ~OpenOnExit() { gate.open(); }
};

// create_directories also makes any missing parents, such as the root itself. The tests rely on a
// directory that holds .quarn being listed by the scan.
void project_at(const fs::path& dir) { fs::create_directories(dir / ".quarn"); }

// Builds a cache whose one issue also sits in the ready column of the board order and in the
// archived ids. Tests can then see whether an entry keeps its order and archive or loses the entry
// whole. The timestamp literal is dereferenced unchecked, so it must parse.
IssueCache cache_with_order(const std::string& id) {
  IssueCache c;
  c.fetched_at = *parse_rfc3339("2026-03-04T05:06:07Z");
  c.issues = {json{{"id", id}, {"title", "T"}}};
  c.order = json{{"ready", json::array({id})}};
  c.archived_ids = {id};
  return c;
}

// Reads project paths from a command's JSON answer; at() throws if "projects" is absent, which
// fails the test.
std::vector<std::string> project_paths(const json& state) {
  std::vector<std::string> out;
  for (const auto& p : state.at("projects")) out.push_back(p.at("path").get<std::string>());
  return out;
}

// Same list taken from the in-memory state, so answers and the store compare in one Paths form.
std::vector<std::string> project_paths(const AppState& state) {
  std::vector<std::string> out;
  for (const auto& p : state.projects) out.push_back(p.path);
  return out;
}

// Lists the project paths that hold a cache entry, in the container's own iteration order.
std::vector<std::string> issue_keys(const AppState& state) {
  std::vector<std::string> out;
  for (const auto& [k, v] : state.issues) out.push_back(k);
  return out;
}

using Paths = std::vector<std::string>;

// Each test gets a fresh temp directory, a store loaded from its data folder, and a TestShell
// whose registry holds that store and a recording session pruner.
class AppCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    data = tmp.path() / "data";
    auto loaded = Store::load(data);
    // ASSERT inside SetUp stops the test before any command runs against a store that failed to
    // load.
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    store = *loaded;
    shell = std::make_unique<TestShell>(data);
    shell->ctx.registry.manage<Store>(store);
    auto pruner = std::make_shared<SessionPruner>();
    // The prune may run on a pool thread while the test reads prunes() from the main thread, so
    // each call's path list is recorded under prune_mutex. It then defers to on_prune when set,
    // else reports zero archived.
    pruner->archive_vanished = [this](const std::vector<std::string>& found) -> Result<uint64_t> {
      {
        std::lock_guard<std::mutex> lock(prune_mutex);
        prune_calls.push_back(found);
      }
      // on_prune is read without the lock; tests assign it before dispatching any command.
      if (on_prune) return on_prune(found);
      return uint64_t{0};
    };
    shell->ctx.registry.manage<SessionPruner>(pruner);
    a = (tmp.path() / "a").string();
    b = (tmp.path() / "b").string();
  }

  // Members are destroyed in reverse declaration order, which would drop on_prune, prune_calls and
  // prune_mutex before shell. Resetting shell first stops anything that can still reach them
  // through the pruner's captured this.
  void TearDown() override { shell.reset(); }

  // Calls synchronously, expects success and parses the payload; json::parse throws if the payload
  // is not JSON.
  json ok(const std::string& name, const std::string& args = "{}") {
    Answer answer = shell->call(name, args);
    EXPECT_TRUE(answer.ok) << name << ": " << answer.json;
    return json::parse(answer.json);
  }

  // An error that arrives as a JSON string is unwrapped so tests compare plain text; any other
  // payload comes back raw.
  std::string failure(const std::string& name, const std::string& args = "{}") {
    Answer answer = shell->call(name, args);
    EXPECT_FALSE(answer.ok) << name << ": " << answer.json;
    json value = json::parse(answer.json);
    return value.is_string() ? value.get<std::string>() : answer.json;
  }

  // Building through json escapes quotes, backslashes and embedded NUL in the path.
  static std::string path_args(const std::string& path) { return json{{"path", path}}.dump(); }

  // Dispatches without waiting; the answer arrives when the main queue runs.
  std::shared_ptr<std::optional<Answer>> start(const std::string& name, const std::string& args) {
    // Shared ownership because resolve fires after start returns; the lambda's copy keeps the slot
    // alive.
    auto answer = std::make_shared<std::optional<Answer>>();
    Call call;
    call.name = name;
    call.args = json::parse(args);
    call.resolve = [answer](Answer a) { *answer = std::move(a); };
    // A false return means the dispatcher did not accept the call, so no answer will ever arrive.
    EXPECT_TRUE(dispatcher().dispatch(shell->ctx, std::move(call)));
    return answer;
  }

  Answer finish(const std::shared_ptr<std::optional<Answer>>& answer) {
    // run_until drives the main queue until the answer is set; if it gives up, a failed
    // "unanswered" Answer is returned, so later checks fail instead of reading an empty optional.
    EXPECT_TRUE(shell->main.run_until([&] { return answer->has_value(); }));
    return answer->value_or(Answer{false, "\"unanswered\""});
  }

  std::vector<Paths> prunes() {
    // Returns a copy taken under the lock, so the caller can inspect it while a pool thread may
    // still append.
    std::lock_guard<std::mutex> lock(prune_mutex);
    return prune_calls;
  }

  // Declared first, so the temp tree is removed only after every other member is gone.
  TempDir tmp;
  fs::path data;
  std::string a, b;
  std::shared_ptr<Store> store;
  std::unique_ptr<TestShell> shell;
  std::mutex prune_mutex;
  std::vector<Paths> prune_calls;
  // Hook for the recording pruner; left empty, every prune succeeds with zero archived.
  std::function<Result<uint64_t>(const std::vector<std::string>&)> on_prune;
};

}  // namespace

TEST_F(AppCommands, NewRootKeepsFormerEntriesUntilTheRescanTrimsThem) {
  project_at(a + "/p1");
  project_at(a + "/p2");
  project_at(b + "/q");

  // set_dev_root also scans: p1 and p2 are listed, while b/q under the other root is not.
  json state = ok("set_dev_root", path_args(a));
  EXPECT_EQ(state.at("dev_root"), a);
  EXPECT_EQ(project_paths(state), (Paths{a + "/p1", a + "/p2"}));
  ok("ignore_project", path_args(a + "/p1"));
  ASSERT_TRUE(store->mutate([&](AppState& s) { s.issues[a + "/p2"] = cache_with_order("x-1"); }).ok());

  // Switching roots replaces the project list but keeps the ignored path and the cache that belong
  // to the old root.
  state = ok("set_dev_root", path_args(b));
  EXPECT_EQ(project_paths(state), (Paths{b + "/q"}));
  EXPECT_EQ(state.at("ignored"), json::array({a + "/p1"}));
  EXPECT_TRUE(state.at("issues").contains(a + "/p2"));
  EXPECT_TRUE(prunes().empty()) << "set_dev_root never prunes sessions";

  // Ignoring b/q before the rescan shows that an ignored project stays in the project list as well
  // as in ignored.
  ok("ignore_project", path_args(b + "/q"));
  state = ok("scan_projects");
  EXPECT_EQ(project_paths(state), (Paths{b + "/q"}));
  EXPECT_EQ(state.at("ignored"), json::array({b + "/q"}));
  // The rescan of b drops a/p1 from ignored and the a/p2 cache, since neither lies under the
  // current root.
  EXPECT_TRUE(state.at("issues").empty());
  // The prune is told about ignored projects too, so their sessions stay live.
  EXPECT_EQ(prunes(), (std::vector<Paths>{{b + "/q"}}));
  EXPECT_EQ(store->read().dev_root, b);
}

// An ignored entry survives a scan only while its directory is found. Once moved away it is
// dropped, and on return it is listed as an ordinary project, no longer ignored.
TEST_F(AppCommands, IgnoredProjectIsKeptWhileFoundAndForgottenOnceGone) {
  project_at(a + "/p1");
  project_at(a + "/p2");
  ok("set_dev_root", path_args(a));
  ok("ignore_project", path_args(a + "/p1"));

  json state = ok("scan_projects");
  EXPECT_EQ(state.at("ignored"), json::array({a + "/p1"}));

  fs::rename(a + "/p1", tmp.path() / "p1-away");
  state = ok("scan_projects");
  EXPECT_EQ(project_paths(state), (Paths{a + "/p2"}));
  EXPECT_TRUE(state.at("ignored").empty());

  fs::rename(tmp.path() / "p1-away", a + "/p1");
  state = ok("scan_projects");
  EXPECT_EQ(project_paths(state), (Paths{a + "/p1", a + "/p2"}));
  EXPECT_TRUE(state.at("ignored").empty());
}

TEST_F(AppCommands, IgnoreAddsOnceAndRestoreRemovesEveryEqualEntry) {
  json state = ok("ignore_project", path_args("/x"));
  state = ok("ignore_project", path_args("/x"));
  EXPECT_EQ(state.at("ignored"), json::array({"/x"})) << "a path need not be a project, and is added once";

  // Duplicates are written straight into the store because the ignore command adds each path once;
  // unignore must then drop both copies of /x.
  ASSERT_TRUE(store->mutate([](AppState& s) { s.ignored = {"/x", "/y", "/x", "/z"}; }).ok());
  state = ok("unignore_project", path_args("/x"));
  EXPECT_EQ(state.at("ignored"), json::array({"/y", "/z"}));

  // With the state file deleted, a no-op unignore that rewrites it proves the command persists
  // whether or not anything changed.
  fs::remove(data / "state.json");
  state = ok("unignore_project", path_args("/absent"));
  EXPECT_EQ(state.at("ignored"), json::array({"/y", "/z"}));
  EXPECT_TRUE(fs::exists(data / "state.json")) << "the file is written even when nothing changed";
}

TEST_F(AppCommands, SetDevRootToAMissingPathStoresItWithNoProjects) {
  Answer answer = shell->call("set_dev_root", path_args(a + "/missing"));
  ASSERT_TRUE(answer.ok) << answer.json;
  // rfind at position 0 is a prefix test, so the serialised answer must begin with the dev_root
  // key.
  EXPECT_EQ(answer.json.rfind("{\"dev_root\":", 0), 0u) << answer.json;
  json state = json::parse(answer.json);
  EXPECT_EQ(state.at("dev_root"), a + "/missing");
  EXPECT_TRUE(state.at("projects").empty());
  EXPECT_EQ(store->read().dev_root, a + "/missing");
}

TEST_F(AppCommands, ScanWithoutRootFailsAndTouchesNothing) {
  // The refusal comes before any write or prune: no state file appears and the pruner is never
  // called.
  EXPECT_EQ(failure("scan_projects"), "no development root configured");
  EXPECT_FALSE(fs::exists(data / "state.json"));
  EXPECT_TRUE(prunes().empty());
}

TEST_F(AppCommands, IgnoreWithoutPathIsRefusedBeforeAnythingIsWritten) {
  // A missing path, a null and a number are each refused, and every message names the path
  // argument.
  for (const char* args : {"{}", R"({"path":null})", R"({"path":5})"}) {
    std::string text = failure("ignore_project", args);
    EXPECT_NE(text.find("path"), std::string::npos) << text;
  }
  EXPECT_FALSE(fs::exists(data / "state.json"));
}

TEST_F(AppCommands, WriteFailureIsReportedWithTheOsError) {
  // A directory sitting at the temporary file's path makes the write fail, and the message carries
  // the OS error text.
  fs::create_directories(data / "state.json.tmp");
  EXPECT_EQ(failure("ignore_project", path_args("/x")), "failed to persist state: Is a directory (os error 21)");
  // The failed persist does not roll back memory, so store and disk now differ.
  EXPECT_EQ(store->read().ignored, (Paths{"/x"})) << "the change stays in memory";
}

TEST_F(AppCommands, FailedScanTaskLeavesTheStateAlone) {
  project_at(a + "/p1");
  ok("set_dev_root", path_args(a));
  AppState before = store->read();
  auto scanner = std::make_shared<ProjectScanner>();
  // The replacement scanner throws, standing in for any scan failure inside the task.
  scanner->scan = [](const std::string&) -> ScanResult { throw std::runtime_error("disk on fire"); };
  shell->ctx.registry.manage<ProjectScanner>(scanner);

  std::string text = failure("scan_projects");
  EXPECT_EQ(text.rfind("scan task failed: ", 0), 0u) << text;
  EXPECT_NE(text.find("disk on fire"), std::string::npos) << text;
  // set_dev_root runs the same scan task, so it fails with the same prefix and the root stays a.
  EXPECT_EQ(failure("set_dev_root", path_args(b)).rfind("scan task failed: ", 0), 0u);
  EXPECT_EQ(store->read(), before);
  EXPECT_TRUE(prunes().empty());
}

TEST_F(AppCommands, FailingPruneStillSucceedsWithOneWarning) {
  log::set_stdout(false);
  log::open_file(tmp.path() / "logs", "test.log");
  // Every prune fails, yet the scan must still finish and trim the cache for /gone.
  on_prune = [](const std::vector<std::string>&) -> Result<uint64_t> { return err("database is locked"); };
  project_at(a + "/p1");
  ok("set_dev_root", path_args(a));
  ASSERT_TRUE(store->mutate([&](AppState& s) { s.issues["/gone"] = cache_with_order("x-1"); }).ok());

  json state = ok("scan_projects");
  EXPECT_EQ(project_paths(state), (Paths{a + "/p1"}));
  EXPECT_TRUE(state.at("issues").empty()) << "the rescan goes on after the failed prune";

  std::string log_text = read_file(tmp.path() / "logs" / "test.log");
  const std::string line =
      "[app_lib::commands::app][WARN] pruning vanished agent sessions failed: database is locked\n";
  size_t first = log_text.find(line);
  ASSERT_NE(first, std::string::npos) << log_text;
  EXPECT_EQ(log_text.find(line, first + 1), std::string::npos) << "exactly one warning";
  // find equal to rfind means the whole log holds at most one [WARN], so no other warning was
  // logged either.
  EXPECT_EQ(log_text.find("[WARN]"), log_text.rfind("[WARN]")) << log_text;
}

TEST_F(AppCommands, UnlistableRootKeepsCachesIgnoredPathsAndSessions) {
  log::set_stdout(false);
  log::open_file(tmp.path() / "logs", "test.log");
  project_at(a + "/p1");
  project_at(a + "/p2");
  ok("set_dev_root", path_args(a));
  ok("ignore_project", path_args(a + "/p1"));
  ASSERT_TRUE(store
                  ->mutate([&](AppState& s) {
                    s.issues[a + "/p1"] = cache_with_order("x-1");
                    s.issues[a + "/p2"] = cache_with_order("x-2");
                  })
                  .ok());
  const auto caches_before = store->read().issues;

  // Renaming the root away makes it unlistable. The scan then answers with no projects, yet must
  // keep ignored paths and caches and call no prune.
  fs::rename(a, tmp.path() / "unmounted");
  json state = ok("scan_projects");
  EXPECT_TRUE(state.at("projects").empty());
  EXPECT_EQ(state.at("ignored"), json::array({a + "/p1"}));
  EXPECT_EQ(store->read().issues, caches_before);
  EXPECT_TRUE(prunes().empty()) << "no session is archived while the root is away";
  EXPECT_NE(read_file(tmp.path() / "logs" / "test.log").find("[app_lib::commands::app][WARN] development root " + a),
            std::string::npos);
  // The file on disk says the same as memory.
  EXPECT_EQ(parse_state_file(read_file(data / "state.json")), store->read());

  // Once the root is back, the same caches and ignored entry hold and exactly one prune runs.
  fs::rename(tmp.path() / "unmounted", a);
  state = ok("scan_projects");
  EXPECT_EQ(project_paths(state), (Paths{a + "/p1", a + "/p2"}));
  EXPECT_EQ(state.at("ignored"), json::array({a + "/p1"}));
  EXPECT_EQ(store->read().issues, caches_before) << "caches come back with their board orders and archived ids";
  EXPECT_EQ(prunes().size(), 1u);
}

TEST_F(AppCommands, ProjectAwayForOneRescanGetsItsBoardBack) {
  // A project below the root with a board: two open issues, and one closed issue that the
  // default list no longer prints (the tool gives it by id only), archived.
  quarn::testing::QnDouble qn{fs::path(a)};
  qn.seed({{"issues",
            {double_issue("qd-1", "one"), double_issue("qd-2", "two", "closed"), double_issue("qd-3", "three")}}});
  project_at(a + "/plain");
  ok("set_dev_root", path_args(a));
  const json project = {{"projectPath", qn.dir()}};
  // The first list fills the cache. The store is then seeded with qd-2 hidden, so later default
  // listings omit it and only a lookup by id returns it.
  ok("list_issues", project.dump());
  json seeded = qn.store();
  seeded["hidden"] = {"qd-2"};
  qn.seed(seeded);
  ok("list_issues", project.dump());
  const json order = {{"inbox", {"qd-3"}}, {"ready", {"qd-1"}}, {"in_progress", json::array()}, {"done", {"qd-2"}}};
  ok("set_board_order", json{{"projectPath", qn.dir()}, {"order", order}}.dump());
  ok("set_archived_ids", json{{"projectPath", qn.dir()}, {"ids", {"qd-2"}}}.dump());
  // A project below the root whose cache holds no board of the user's own.
  ASSERT_TRUE(store->mutate([&](AppState& s) { s.issues[a + "/plain"].issues = {json{{"id", "p-1"}}}; }).ok());

  // Moving both projects away tests which caches survive: the plain one goes, and the board one
  // keeps order and archive with its issues and blocked ids emptied.
  fs::rename(qn.project(), tmp.path() / "away");
  fs::rename(a + "/plain", tmp.path() / "plain-away");
  json state = ok("scan_projects");
  EXPECT_TRUE(state.at("projects").empty());
  EXPECT_EQ(issue_keys(store->read()), (Paths{qn.dir()})) << "the plain project's cache goes";
  const IssueCache kept = store->read().issues.at(qn.dir());
  EXPECT_EQ(kept.order, order);
  EXPECT_EQ(kept.archived_ids, (Paths{"qd-2"}));
  EXPECT_TRUE(kept.issues.empty()) << "the issues of a project that is away are not offered";
  EXPECT_TRUE(kept.blocked_ids.empty());
  // With no project found, the prune is still called, with an empty list.
  EXPECT_EQ(prunes().back(), Paths{});
  // Kept across a restart, and across further rescans while it is away.
  EXPECT_EQ(parse_state_file(read_file(data / "state.json")), store->read());
  // A further rescan while the project is away leaves the kept entry exactly as it was.
  ok("scan_projects");
  EXPECT_EQ(store->read().issues.at(qn.dir()), kept);

  fs::rename(tmp.path() / "away", qn.project());
  state = ok("scan_projects");
  EXPECT_EQ(project_paths(state), (Paths{qn.dir()}));
  EXPECT_EQ(store->read().issues.at(qn.dir()).order, order);
  EXPECT_EQ(store->read().issues.at(qn.dir()).archived_ids, (Paths{"qd-2"}));

  // The first refresh brings every issue of the board back, the closed one by id, and keeps the
  // order and the archive whole.
  qn.clear_log();
  // After the project returns, the first refresh lists qd-1 and qd-3, then adds qd-2 fetched by
  // id, and the order and archive are kept.
  json cache = ok("list_issues", project.dump());
  std::vector<std::string> ids;
  for (const auto& issue : cache.at("issues")) ids.push_back(issue.at("id").get<std::string>());
  EXPECT_EQ(ids, (Paths{"qd-1", "qd-3", "qd-2"}));
  EXPECT_EQ(cache.at("order"), order);
  EXPECT_EQ(cache.at("archived_ids"), json::array({"qd-2"}));
  // The double logs each invocation; the third is the by-id fetch of the archived qd-2 that the
  // default list hid.
  ASSERT_EQ(qn.argvs().size(), 3u);
  EXPECT_EQ(qn.argvs()[2], (Paths{"list", "--all", "--json", "--no-pager", "-n", "0", "--id", "qd-2"}));
}

TEST_F(AppCommands, RootReplacedDuringTheScanIsNotOverwritten) {
  // While the first scan is held at the gate, set_dev_root needs its own scan to run on a second
  // thread.
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "needs two worker threads";
  project_at(a + "/p1");
  project_at(b + "/q");
  ok("set_dev_root", path_args(a));
  ASSERT_TRUE(store->mutate([&](AppState& s) { s.issues[a + "/p1"] = cache_with_order("x-1"); }).ok());

  Gate entered, release;
  OpenOnExit guard{release};
  auto scanner = std::make_shared<ProjectScanner>();
  // Runs the real scan, then blocks only for root a, so the scan of b from set_dev_root passes
  // straight through.
  scanner->scan = [&, root = a](const std::string& r) {
    ScanResult result = scan(r);
    if (r == root) {
      entered.open();
      release.wait();
    }
    return result;
  };
  shell->ctx.registry.manage<ProjectScanner>(scanner);

  // start dispatches without waiting; entered.wait() makes sure the scan of a is parked before the
  // root changes.
  auto rescan = start("scan_projects", "{}");
  ASSERT_TRUE(entered.wait());
  json replaced = ok("set_dev_root", path_args(b));
  EXPECT_EQ(project_paths(replaced), (Paths{b + "/q"}));
  release.open();

  Answer answer = finish(rescan);
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(json::parse(answer.json).at("dev_root"), b);
  AppState now = store->read();
  EXPECT_EQ(now.dev_root, b);
  EXPECT_EQ(project_paths(now), (Paths{b + "/q"}));
  // The stale scan of a neither adopts its result nor trims, so the a/p1 cache survives;
  // set_dev_root trims nothing either.
  EXPECT_EQ(issue_keys(now), (Paths{a + "/p1"})) << "only a rescan of the new root trims";
  EXPECT_TRUE(prunes().empty()) << "the stale rescan archives nothing";
}

TEST_F(AppCommands, RootReplacedDuringThePruneIsNotOverwritten) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "needs two worker threads";
  project_at(a + "/p1");
  project_at(b + "/q");
  ok("set_dev_root", path_args(a));
  ok("ignore_project", path_args(a + "/p1"));

  Gate entered, release;
  OpenOnExit guard{release};
  // Here the block is in the prune, the step after the scan, so the root changes between the prune
  // and the final write.
  on_prune = [&](const std::vector<std::string>&) -> Result<uint64_t> {
    entered.open();
    release.wait();
    return uint64_t{0};
  };

  auto rescan = start("scan_projects", "{}");
  ASSERT_TRUE(entered.wait());
  ok("set_dev_root", path_args(b));
  release.open();

  Answer answer = finish(rescan);
  ASSERT_TRUE(answer.ok) << answer.json;
  AppState now = store->read();
  EXPECT_EQ(now.dev_root, b);
  EXPECT_EQ(project_paths(now), (Paths{b + "/q"}));
  EXPECT_EQ(now.ignored, (Paths{a + "/p1"}));
  // The stale prune did run, with the ignored a/p1. Its result must still not replace root b or
  // its projects, and a/p1 stays in ignored.
  EXPECT_EQ(prunes(), (std::vector<Paths>{{a + "/p1"}}));
}

TEST(GetHomeDir, EnvironmentVariants) {
  struct Case {
    const char* name;
    const char* home;     // nullptr: unset
    const char* profile;  // nullptr: unset
    const char* expected;
  };
  const Case cases[] = {
      {"HOME wins", "/home/u", "C:\\Users\\u", "/home/u"},
      {"USERPROFILE when HOME is unset", nullptr, "C:\\Users\\u", "C:\\Users\\u"},
      {"neither gives the root", nullptr, nullptr, "/"},
      {"empty HOME is given as it is", "", "C:\\Users\\u", ""},
      {"invalid UTF-8 replaced", "/home/\xFFu", nullptr, "/home/\xEF\xBF\xBDu"},
  };
  // getenv's pointer may be invalidated by the later setenv calls, so the value is copied into a
  // string.
  auto saved = [](const char* key) -> std::optional<std::string> {
    const char* v = std::getenv(key);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  // An empty optional unsets the variable; the third argument to setenv tells it to overwrite any
  // existing value.
  auto restore = [](const char* key, const std::optional<std::string>& v) {
    if (v)
      ::setenv(key, v->c_str(), 1);
    else
      ::unsetenv(key);
  };
  // Both variables are saved before the loop and restored after it, so the cases do not leak into
  // other tests.
  const auto home = saved("HOME"), profile = saved("USERPROFILE");
  TempDir tmp;
  TestShell shell(tmp.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case sets both variables, so nothing is left over from the previous case.
    restore("HOME", c.home ? std::optional<std::string>(c.home) : std::nullopt);
    restore("USERPROFILE", c.profile ? std::optional<std::string>(c.profile) : std::nullopt);
    Answer answer = shell.call("get_home_dir", "{}");
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(json::parse(answer.json), c.expected);
  }
  restore("HOME", home);
  restore("USERPROFILE", profile);
}

TEST_F(AppCommands, NulInAPathIsRefusedAndChangesNothing) {
  project_at(fs::path(a) / "p");
  ok("set_dev_root", path_args(a));
  ok("ignore_project", path_args(a + "/p"));
  const std::string before = read_file(data / "state.json");
  const AppState state_before = store->read();
  // The length 3 keeps the embedded NUL, so the path is a, then NUL, then /p, rather than a alone.
  const std::string cut = a + std::string("\0/p", 3);
  // All three commands refuse the path as a missing directory, and the state file stays byte for
  // byte the same.
  for (const char* command : {"set_dev_root", "ignore_project", "unignore_project"})
    EXPECT_EQ(failure(command, path_args(cut)), "project directory does not exist: " + cut) << command;
  EXPECT_EQ(read_file(data / "state.json"), before);
  EXPECT_EQ(store->read(), state_before);

  // A root that holds one (from an older state file) is not scanned and nothing is pruned.
  ASSERT_TRUE(store->update([&](AppState& s) { s.dev_root = cut; }).ok());
  const size_t prunes_before = prunes().size();
  EXPECT_EQ(failure("scan_projects"), "project directory does not exist: " + cut);
  // Neither the prune count nor the project list changes, so the scan stopped before both.
  EXPECT_EQ(prunes().size(), prunes_before);
  EXPECT_EQ(store->read().projects, state_before.projects);
}
