/*
 * Tests for the set_board_order and set_archived_ids commands. Each test drives the commands
 * through a TestShell backed by a Store loaded from a temporary data directory, next to a QnDouble
 * seeded with two issues, one of them blocked. Commands are called with JSON argument text, and
 * each test checks three things: the reply, the project's IssueCache in memory, and the state.json
 * file written under the data directory. The cases cover creating a cache when none exists,
 * storing orders and archived ids exactly as given, and refusing malformed or oversized values
 * without touching the file. They also cover failed writes that keep the value in memory, and
 * writes answered while a freshly loaded store is still reading its issues.
 */
#include "commands/board.h"

#include <gtest/gtest.h>

#include <thread>

#include "fixtures/qn_double/double.h"
#include "shell/child_process.h"
#include "store/state_reader.h"
#include "store/state_writer.h"
#include "store/store.h"
#include "test_support.h"

using namespace quarn;
using quarn::testing::double_issue;
using quarn::testing::Gate;
using quarn::testing::QnDouble;
using quarn::testing::read_file;
using quarn::testing::TempDir;
using quarn::testing::TestShell;

namespace {

// SetUp loads the Store and registers it in the shell's registry, where the commands find it;
// every helper below depends on that having happened.
class BoardCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // With SIGPIPE ignored, writing to a child that has already exited gives an error instead of
    // ending the test process.
    child::ignore_sigpipe();
    auto loaded = Store::load(data_dir());
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    store = *loaded;
    shell.ctx.registry.manage<Store>(store);
    // qd-2 is listed as blocked, so a later list_issues reports blocked_ids as ["qd-2"].
    qn.seed({{"issues", {double_issue("qd-1", "one"), double_issue("qd-2", "two")}}, {"blocked", {"qd-2"}}});
  }
  std::filesystem::path data_dir() const { return tmp.path() / "data"; }
  // The order is embedded as a JSON value, not as text; error replies come back as a JSON string
  // in Answer::json.
  Answer set_order(const json& order) {
    return shell.call("set_board_order", json{{"projectPath", qn.dir()}, {"order", order}}.dump());
  }
  Answer set_archived(const json& ids) {
    return shell.call("set_archived_ids", json{{"projectPath", qn.dir()}, {"ids", ids}}.dump());
  }
  // at() throws when the project has no cache, so callers rely on an earlier command having
  // created one.
  IssueCache cached() { return store->read().issues.at(qn.dir()); }

  // Declaration order matters: tmp is built first, so qn and shell can place their files under its
  // path.
  TempDir tmp;
  QnDouble qn{tmp.path()};
  TestShell shell{data_dir()};
  std::shared_ptr<Store> store;
};

// A known valid order, which the refusal tests expect to survive untouched.
const json kOrder = {{"inbox", {"qd-2"}}, {"ready", json::array()}, {"in_progress", {"qd-1"}}, {"done", json::array()}};

}  // namespace

TEST_F(BoardCommands, OrderWithoutACacheCreatesOneThatTheRefreshFills) {
  // Taken before the call, so the new cache's fetched_at must be at or after it.
  UtcTime before = utc_now();
  Answer a = set_order(kOrder);
  ASSERT_TRUE(a.ok) << a.json;
  // A successful write answers with the JSON literal null.
  EXPECT_EQ(a.json, "null");
  IssueCache c = cached();
  EXPECT_TRUE(c.issues.empty());
  EXPECT_TRUE(c.blocked_ids.empty());
  EXPECT_TRUE(c.archived_ids.empty());
  EXPECT_EQ(c.order, kOrder);
  EXPECT_GE(c.fetched_at, before);
  // The parsed file must equal the in-memory cache, so the write reached disk with the same value.
  auto on_disk = parse_state_file(read_file(data_dir() / "state.json"));
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->issues.at(qn.dir()), c);

  // The refresh fills issues and blocked ids but keeps the order stored before it.
  Answer refreshed = shell.call("list_issues", json{{"projectPath", qn.dir()}}.dump());
  ASSERT_TRUE(refreshed.ok) << refreshed.json;
  json cache = json::parse(refreshed.json);
  EXPECT_EQ(cache["issues"].size(), 2u);
  EXPECT_EQ(cache["blocked_ids"], json({"qd-2"}));
  EXPECT_EQ(cache["order"], kOrder);
}

TEST_F(BoardCommands, BoardOrdersAreStoredAsReceived) {
  // Refresh first so that the cache holds issues; the end of the test checks that order writes
  // leave them alone.
  ASSERT_TRUE(shell.call("list_issues", json{{"projectPath", qn.dir()}}.dump()).ok);
  IssueCache refreshed = cached();
  // What the board sends: the four columns of ids (ids that name no issue are not looked into);
  // a layout of fewer columns; ids with every kind of character; and null for no order.
  const json orders[] = {
      {{"inbox", {"qd-2", "nobody"}}, {"ready", json::array()}, {"in_progress", {"qd-1"}}, {"done", json::array()}},
      {{"ready", {"qd-1"}}},
      json::object(),
      {{"inbox", {"", "qd-\"1\"\n", "\u00e9\U0001F600", std::string("\x01", 1)}}, {"done", {"qd-2", "qd-2"}}},
  };
  // Each order must round-trip unchanged, both in memory and through the state file.
  for (const json& order : orders) {
    Answer a = set_order(order);
    ASSERT_TRUE(a.ok) << order.dump() << ": " << a.json;
    EXPECT_EQ(cached().order, order);
    auto on_disk = parse_state_file(read_file(data_dir() / "state.json"));
    ASSERT_TRUE(on_disk);
    EXPECT_EQ(on_disk->issues.at(qn.dir()).order, order);
  }
  // Null is accepted and stored as null, clearing the order.
  ASSERT_TRUE(set_order(nullptr).ok);
  EXPECT_TRUE(cached().order.is_null());
  // The rest of the cache stays as it was.
  IssueCache after = cached();
  EXPECT_EQ(after.issues, refreshed.issues);
  EXPECT_EQ(after.blocked_ids, refreshed.blocked_ids);
  EXPECT_EQ(after.fetched_at, refreshed.fetched_at);
}

TEST_F(BoardCommands, ValuesThatAreNoBoardOrderAreRefusedAndNothingIsWritten) {
  ASSERT_TRUE(set_order(kOrder).ok);
  const std::string file_before = read_file(data_dir() / "state.json");
  // nested(d) wraps "x" in d arrays, so nested(3) is [[["x"]]].
  auto nested = [](size_t depth) {
    json v = "x";
    for (size_t i = 0; i < depth; ++i) v = json::array({v});
    return v;
  };
  // A value nested 125 deep, over and over: a few hundred kilobytes of call that the state file's
  // layout, one line per level, would have made a hundred times larger.
  const json deep = nested(125);
  json copies = json::array();
  // 4200 copies of the 125-deep value make the oversized argument that the comment above
  // describes.
  for (int i = 0; i < 4200; ++i) copies.push_back(deep);
  const struct {
    const char* name;
    json order;
    const char* why;
  } cases[] = {
      {"nested copies", copies, "invalid type: a sequence, expected a board order"},
      {"nested copies in a column", {{"inbox", copies}}, "invalid type: a sequence, expected a string in `inbox`"},
      {"a nested id", {{"ready", {nested(3)}}}, "expected a string in `ready`"},
      {"a number id", {{"done", {"qd-1", 7}}}, "invalid type: integer `7`, expected a string in `done`"},
      {"a null id", {{"inbox", {nullptr}}}, "expected a string in `inbox`"},
      {"an object id", {{"inbox", json::array({json{{"id", "qd-1"}}})}}, "expected a string in `inbox`"},
      {"a column that is an object", {{"inbox", json{{"qd-1", true}}}}, "expected a sequence of issue ids for `inbox`"},
      {"a column that is text", {{"inbox", "qd-1"}}, "expected a sequence of issue ids for `inbox`"},
      {"a null column", {{"ready", nullptr}}, "expected a sequence of issue ids for `ready`"},
      {"the derived column", {{"blocked", {"qd-2"}}}, "unknown column `blocked`"},
      {"another key", {{"inbox", json::array()}, {"zeta", 1}}, "unknown column `zeta`"},
      {"a list", json::array({"qd-1"}), "expected a board order"},
      {"a text", "inbox", "expected a board order"},
      {"a number", 3, "expected a board order"},
      {"a boolean", true, "expected a board order"},
  };
  // Every case must fail with the shared prefix naming the argument and command, contain its own
  // reason, and leave kOrder in the cache.
  for (const auto& c : cases) {
    Answer a = set_order(c.order);
    ASSERT_FALSE(a.ok) << c.name;
    const std::string error = json::parse(a.json).get<std::string>();
    // rfind(prefix, 0) == 0 is a starts-with test.
    EXPECT_EQ(error.rfind("invalid args `order` for command `set_board_order`: ", 0), 0u) << c.name << ": " << error;
    EXPECT_NE(error.find(c.why), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(cached().order, kOrder) << c.name;
  }
  // The file is byte-identical, so no refused call wrote anything.
  EXPECT_EQ(read_file(data_dir() / "state.json"), file_before);
}

TEST_F(BoardCommands, OneWriteAddsAtMostTheBoundToTheStateFile) {
  // Ids that cost the most file per byte of call: empty ones, and control characters, which are
  // written escaped. Each takes its text, its indentation, a comma and a line break.
  for (const std::string& id : {std::string(), std::string("\x01", 1)}) {
    // Both fields are reset to empty, so empty_file is the baseline that the growth below is
    // measured from.
    ASSERT_TRUE(set_order(nullptr).ok);
    ASSERT_TRUE(set_archived(json::array()).ok);
    const std::string empty_file = read_file(data_dir() / "state.json");
    // The estimated file cost of one id: its JSON text plus 12 bytes of layout.
    const size_t per_id = json_string_text(id).size() + 12;
    // The largest count of ids whose estimated cost stays within the bound.
    const size_t fits = kMaxBoardIdsBytes / per_id;
    json order = {
        {"inbox", json::array()}, {"ready", json::array()}, {"in_progress", json::array()}, {"done", json::array()}};
    // Odd i goes to inbox and even i to done, spreading the ids over two columns.
    for (size_t i = 0; i < fits; ++i) order[i % 2 ? "inbox" : "done"].push_back(id);
    Answer fitting = set_order(order);
    ASSERT_TRUE(fitting.ok) << fitting.json;
    const size_t grown = std::filesystem::file_size(data_dir() / "state.json") - empty_file.size();
    // The growth may exceed the bound only by 200 bytes of slack, and it must reach 90% of the
    // bound, so the per-id estimate is not far too high.
    EXPECT_LE(grown, kMaxBoardIdsBytes + 200);
    EXPECT_GT(grown, kMaxBoardIdsBytes * 9 / 10);

    // A single extra id, placed in another column, pushes the order past the bound.
    order["ready"].push_back(id);
    const std::string file_before = read_file(data_dir() / "state.json");
    Answer over = set_order(order);
    ASSERT_FALSE(over.ok);
    EXPECT_NE(over.json.find("the ids would take more than 2097152 bytes of the state file"), std::string::npos)
        << over.json;
    // The refused order leaves the file unchanged.
    EXPECT_EQ(read_file(data_dir() / "state.json"), file_before);

    json ids = json::array();
    // The archived list uses the same count: accepted at fits, refused at fits + 1.
    for (size_t i = 0; i < fits; ++i) ids.push_back(id);
    ASSERT_TRUE(set_archived(ids).ok);
    ids.push_back(id);
    Answer too_many = set_archived(ids);
    ASSERT_FALSE(too_many.ok);
    EXPECT_EQ(json::parse(too_many.json).get<std::string>(),
              "invalid args `ids` for command `set_archived_ids`: the ids would take more than 2097152 bytes of the "
              "state file");
    // The refused call left the earlier list of fits ids in place.
    EXPECT_EQ(cached().archived_ids.size(), fits);
  }
}

TEST_F(BoardCommands, ArchivedIdsAreStoredAsGivenAndPrunedByTheNextRefresh) {
  ASSERT_TRUE(shell.call("list_issues", json{{"projectPath", qn.dir()}}.dump()).ok);
  IssueCache refreshed = cached();
  // Duplicates and ids naming no issue are stored as given, and issues and fetched_at are kept.
  ASSERT_TRUE(set_archived({"qd-1", "qd-1", "ghost"}).ok);
  IssueCache c = cached();
  EXPECT_EQ(c.archived_ids, (std::vector<std::string>{"qd-1", "qd-1", "ghost"}));
  EXPECT_EQ(c.issues, refreshed.issues);
  EXPECT_EQ(c.fetched_at, refreshed.fetched_at);

  Answer a = shell.call("list_issues", json{{"projectPath", qn.dir()}}.dump());
  ASSERT_TRUE(a.ok);
  // The refresh drops "ghost", which names no issue, but keeps both copies of "qd-1".
  EXPECT_EQ(json::parse(a.json)["archived_ids"], json({"qd-1", "qd-1"}));

  ASSERT_TRUE(set_archived(json::array()).ok);
  EXPECT_TRUE(cached().archived_ids.empty());
}

TEST_F(BoardCommands, ArchivedIdsWithoutACache) {
  // With no cache yet, the call creates one with no issues and a null order.
  ASSERT_TRUE(set_archived({"a", "b"}).ok);
  IssueCache c = cached();
  EXPECT_TRUE(c.issues.empty());
  EXPECT_TRUE(c.order.is_null());
  EXPECT_EQ(c.archived_ids, (std::vector<std::string>{"a", "b"}));
}

TEST_F(BoardCommands, BadArgumentsAreRefusedBeforeTheStateIsTouched) {
  const struct {
    const char* command;
    json args;
    const char* fragment;
  } cases[] = {
      {"set_board_order", {{"projectPath", "/p"}}, "missing required key order"},
      {"set_board_order", {{"order", nullptr}}, "missing required key projectPath"},
      {"set_archived_ids", {{"projectPath", "/p"}, {"ids", {"a", 1}}}, "invalid args `ids`"},
      {"set_archived_ids", {{"projectPath", "/p"}, {"ids", nullptr}}, "invalid args `ids`"},
      {"set_archived_ids", {{"projectPath", "/p"}}, "missing required key ids"},
  };
  // Each call must fail, and its reply must name the missing or malformed key.
  for (const auto& c : cases) {
    Answer a = shell.call(c.command, c.args.dump());
    EXPECT_FALSE(a.ok) << c.command;
    EXPECT_NE(a.json.find(c.fragment), std::string::npos) << a.json;
  }
  // No cache was created and no file written, so the arguments are checked before the store is
  // used.
  EXPECT_TRUE(store->read().issues.empty());
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "state.json"));
}

TEST_F(BoardCommands, WriteFailuresKeepTheValueInMemory) {
  // A non-empty directory where the state file goes makes every write of it fail.
  std::filesystem::create_directories(data_dir() / "state.json" / "occupied");
  Answer a = set_order(kOrder);
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(json::parse(a.json).get<std::string>().rfind("failed to persist board order: ", 0), 0u) << a.json;
  // The persist failed, yet the new order is still held in memory.
  EXPECT_EQ(cached().order, kOrder);
  a = set_archived({"qd-1"});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(json::parse(a.json).get<std::string>().rfind("failed to persist archived ids: ", 0), 0u) << a.json;
  EXPECT_EQ(cached().archived_ids, std::vector<std::string>{"qd-1"});
}

TEST_F(BoardCommands, NulInTheProjectPathIsRefusedAndStoresNothing) {
  // A NUL byte followed by 'x' is appended to a real directory's path; the error quotes the whole
  // string, NUL included.
  const std::string ghost = qn.dir() + std::string("\0x", 2);
  const std::string error = "project directory does not exist: " + ghost;
  Answer order = shell.call("set_board_order", json{{"projectPath", ghost}, {"order", kOrder}}.dump());
  Answer archived = shell.call("set_archived_ids", json{{"projectPath", ghost}, {"ids", {"qd-1"}}}.dump());
  for (const Answer& a : {order, archived}) {
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(json::parse(a.json).get<std::string>(), error);
  }
  EXPECT_TRUE(store->read().issues.empty());
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "state.json"));
}

// The board's writes need none of the issues a start loads: right after a start, while the issues
// of a loaded state are still being read into memory, both commands are answered at once, and
// each write holds every issue of the file and the changes made before it.
TEST(BoardCommandsAfterAStart, WritesDoNotWaitForTheLoadedIssuesAndKeepThemAll) {
  // Builds a state file holding two projects, each with three issues and the archived id "old".
  TempDir tmp;
  const std::filesystem::path data = tmp.path() / "data";
  AppState loaded;
  for (const char* path : {"/p/one", "/p/two"}) {
    IssueCache cache;
    cache.fetched_at = *parse_rfc3339("2026-03-04T05:06:07Z");
    for (int i = 0; i < 3; ++i) cache.issues.push_back(json{{"id", std::string(path) + "-" + std::to_string(i)}});
    cache.archived_ids = {"old"};
    loaded.issues[path] = cache;
  }
  std::filesystem::create_directories(data);
  quarn::testing::write_file(data / "state.json", serialize_state_file(loaded));
  Gate held;
  StoreLoadHooks hooks;
  // The hook calls held.pass() before each issue list is read, so the load's reading of issues
  // waits on held until it is opened below.
  hooks.before_issue_list = [&held](const std::string&) { held.pass(); };
  auto store = Store::load(data, hooks);
  ASSERT_TRUE(store.ok()) << store.error();
  TestShell shell{data};
  shell.ctx.registry.manage<Store>(*store);
  const json order = {{"inbox", {"/p/two-1"}}, {"done", {"/p/two-0"}}};
  AppState expected = loaded;
  std::vector<std::string> files;
  Gate answered;
  // Both commands run on another thread, and the file is captured after each one.
  std::thread calls([&] {
    EXPECT_TRUE(shell.call("set_board_order", json{{"projectPath", "/p/two"}, {"order", order}}.dump()).ok);
    files.push_back(read_file(data / "state.json"));
    EXPECT_TRUE(shell.call("set_archived_ids", json{{"projectPath", "/p/one"}, {"ids", json::array()}}.dump()).ok);
    files.push_back(read_file(data / "state.json"));
    answered.open();
  });
  // answered.wait() reports whether both writes finished while the load was still held; only then
  // is held opened so that the load can finish.
  const bool answered_while_held = answered.wait();
  held.open();
  calls.join();
  EXPECT_TRUE(answered_while_held) << "the board's writes waited for the loaded issues";
  ASSERT_EQ(files.size(), 2u);
  // The first file must hold the new order on /p/two together with every loaded issue.
  expected.issues.at("/p/two").order = order;
  EXPECT_EQ(files[0], serialize_state_file(expected));
  // The second file adds the cleared archived ids of /p/one on top of the first change.
  expected.issues.at("/p/one").archived_ids.clear();
  EXPECT_EQ(files[1], serialize_state_file(expected));
  // Once loading completes, memory matches both changes as well.
  EXPECT_EQ((*store)->read(), expected);
}
