#include "commands/board.h"

#include <gtest/gtest.h>

#include "fixtures/qn_double/double.h"
#include "shell/child_process.h"
#include "store.h"
#include "test_support.h"

using namespace quarn;
using quarn::testing::double_issue;
using quarn::testing::QnDouble;
using quarn::testing::read_file;
using quarn::testing::TempDir;
using quarn::testing::TestShell;

namespace {

class BoardCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    child::ignore_sigpipe();
    auto loaded = Store::load(data_dir());
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    store = *loaded;
    shell.ctx.registry.manage<Store>(store);
    qn.seed({{"issues", {double_issue("qd-1", "one"), double_issue("qd-2", "two")}}, {"blocked", {"qd-2"}}});
  }
  std::filesystem::path data_dir() const { return tmp.path() / "data"; }
  Answer set_order(const json& order) {
    return shell.call("set_board_order", json{{"projectPath", qn.dir()}, {"order", order}}.dump());
  }
  Answer set_archived(const json& ids) {
    return shell.call("set_archived_ids", json{{"projectPath", qn.dir()}, {"ids", ids}}.dump());
  }
  IssueCache cached() { return store->read().issues.at(qn.dir()); }

  TempDir tmp;
  QnDouble qn{tmp.path()};
  TestShell shell{data_dir()};
  std::shared_ptr<Store> store;
};

const json kOrder = {{"inbox", {"qd-2"}}, {"ready", json::array()}, {"in_progress", {"qd-1"}}, {"done", json::array()}};

}  // namespace

TEST_F(BoardCommands, OrderWithoutACacheCreatesOneThatTheRefreshFills) {
  UtcTime before = utc_now();
  Answer a = set_order(kOrder);
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, "null");
  IssueCache c = cached();
  EXPECT_TRUE(c.issues.empty());
  EXPECT_TRUE(c.blocked_ids.empty());
  EXPECT_TRUE(c.archived_ids.empty());
  EXPECT_EQ(c.order, kOrder);
  EXPECT_GE(c.fetched_at, before);
  auto on_disk = parse_state_file(read_file(data_dir() / "state.json"));
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->issues.at(qn.dir()), c);

  Answer refreshed = shell.call("list_issues", json{{"projectPath", qn.dir()}}.dump());
  ASSERT_TRUE(refreshed.ok) << refreshed.json;
  json cache = json::parse(refreshed.json);
  EXPECT_EQ(cache["issues"].size(), 2u);
  EXPECT_EQ(cache["blocked_ids"], json({"qd-2"}));
  EXPECT_EQ(cache["order"], kOrder);
}

TEST_F(BoardCommands, OrderIsStoredAsReceived) {
  ASSERT_TRUE(shell.call("list_issues", json{{"projectPath", qn.dir()}}.dump()).ok);
  IssueCache refreshed = cached();
  // Not looked into: any value, ids that name nothing.
  json odd = {{"zeta", 1}, {"inbox", {"nobody"}}, {"alpha", {{"nested", true}}}};
  ASSERT_TRUE(set_order(odd).ok);
  EXPECT_EQ(cached().order, odd);
  ASSERT_TRUE(set_order(nullptr).ok);
  EXPECT_TRUE(cached().order.is_null());
  // The rest of the cache stays as it was.
  IssueCache after = cached();
  EXPECT_EQ(after.issues, refreshed.issues);
  EXPECT_EQ(after.blocked_ids, refreshed.blocked_ids);
  EXPECT_EQ(after.fetched_at, refreshed.fetched_at);
}

TEST_F(BoardCommands, ArchivedIdsAreStoredAsGivenAndPrunedByTheNextRefresh) {
  ASSERT_TRUE(shell.call("list_issues", json{{"projectPath", qn.dir()}}.dump()).ok);
  IssueCache refreshed = cached();
  ASSERT_TRUE(set_archived({"qd-1", "qd-1", "ghost"}).ok);
  IssueCache c = cached();
  EXPECT_EQ(c.archived_ids, (std::vector<std::string>{"qd-1", "qd-1", "ghost"}));
  EXPECT_EQ(c.issues, refreshed.issues);
  EXPECT_EQ(c.fetched_at, refreshed.fetched_at);

  Answer a = shell.call("list_issues", json{{"projectPath", qn.dir()}}.dump());
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(json::parse(a.json)["archived_ids"], json({"qd-1", "qd-1"}));

  ASSERT_TRUE(set_archived(json::array()).ok);
  EXPECT_TRUE(cached().archived_ids.empty());
}

TEST_F(BoardCommands, ArchivedIdsWithoutACache) {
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
  for (const auto& c : cases) {
    Answer a = shell.call(c.command, c.args.dump());
    EXPECT_FALSE(a.ok) << c.command;
    EXPECT_NE(a.json.find(c.fragment), std::string::npos) << a.json;
  }
  EXPECT_TRUE(store->read().issues.empty());
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "state.json"));
}

TEST_F(BoardCommands, WriteFailuresKeepTheValueInMemory) {
  std::filesystem::create_directories(data_dir() / "state.json" / "occupied");
  Answer a = set_order(kOrder);
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(json::parse(a.json).get<std::string>().rfind("failed to persist board order: ", 0), 0u) << a.json;
  EXPECT_EQ(cached().order, kOrder);
  a = set_archived({"qd-1"});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(json::parse(a.json).get<std::string>().rfind("failed to persist archived ids: ", 0), 0u) << a.json;
  EXPECT_EQ(cached().archived_ids, std::vector<std::string>{"qd-1"});
}

TEST_F(BoardCommands, NulInTheProjectPathIsRefusedAndStoresNothing) {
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

TEST_F(BoardCommands, OrderNumbersAndNestingRoundTripThroughTheStateFile) {
  // Numbers in their shortest text, in the answer and in the file, and read back the same.
  json order = *parse_json_limited("[1e-07,1e+16,18446744073709551616,1e21,0.1,1.5,100.0,-2.0896405e-09,7]");
  ASSERT_TRUE(set_order(order).ok);
  const std::string expect = "[1e-7,1e16,1.8446744073709552e19,1e21,0.1,1.5,100.0,-2.0896405e-9,7]";
  Answer cached_answer = shell.call("get_cached_issues", json{{"projectPath", qn.dir()}}.dump());
  EXPECT_NE(cached_answer.json.find(R"("order":)" + expect), std::string::npos) << cached_answer.json;
  std::string file = read_file(data_dir() / "state.json");
  for (const char* text : {"1e-7", "1e16", "1.8446744073709552e19", "1e21", "100.0", "-2.0896405e-9"})
    EXPECT_NE(file.find(std::string("      ") + text + ",") , std::string::npos) << text;
  auto reloaded = Store::load(data_dir());
  ASSERT_TRUE(reloaded.ok());
  EXPECT_EQ((*reloaded)->read().issues.at(qn.dir()).order, order);

  // An order nested as deep as a call may carry: written without blowing up, read back whole.
  json deep = *parse_json_limited(std::string(kMaxJsonDepth - 1, '[') + std::string(kMaxJsonDepth - 1, ']'));
  ASSERT_TRUE(set_order(deep).ok);
  EXPECT_LT(std::filesystem::file_size(data_dir() / "state.json"), 40000u);
  reloaded = Store::load(data_dir());
  ASSERT_TRUE(reloaded.ok());
  EXPECT_EQ((*reloaded)->read().issues.at(qn.dir()).order, deep);
  // One level more is refused by the reader of the call, before the command runs.
  std::string too_deep = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  Answer refused = shell.call("set_board_order", R"({"projectPath":)" + json(qn.dir()).dump() + R"(,"order":)" + too_deep + "}");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ((*Store::load(data_dir()))->read().issues.at(qn.dir()).order, deep);
}
