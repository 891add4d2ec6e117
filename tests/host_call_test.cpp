// How a call from the interface is routed in either host: to the host's own facilities, the
// self-update or the dispatcher.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "commands/app.h"
#include "setup.h"
#include "test_support.h"

using namespace quarn;
using quarn::testing::TempDir;
using quarn::testing::TestShell;

namespace {

// Facilities that answer with their own name and note each call they were given.
struct RecordingHost {
  // Facility names in the order they were called; an empty vector shows that the dispatcher or the
  // not-found answer handled the call.
  std::vector<std::string> reached;
  // Empty until pick_folder is called; then it holds the arguments of the latest call.
  std::optional<json> pick_folder_args;

  // The callbacks capture this, so the RecordingHost must outlive the returned facilities and
  // every call routed through them. Passing false leaves restart unset, so a test can check how a
  // host without that facility answers.
  HostFacilities facilities(bool with_restart = true) {
    HostFacilities host;
    host.pick_folder = [this](Call call) {
      pick_folder_args = call.args;
      answer(std::move(call), "pick_folder");
    };
    if (with_restart) host.restart = [this](Call call) { answer(std::move(call), "restart"); };
    host.start_dragging = [this](Call call) { answer(std::move(call), "start_dragging"); };
    return host;
  }

 private:
  // Records the name first, then resolves the call as a success whose JSON text is the name as a
  // string. For example, "pick_folder" answers with the text "\"pick_folder\"".
  void answer(Call call, const std::string& facility) {
    reached.push_back(facility);
    call.resolve(ok_answer(json(facility).dump()));
  }
};

// The resolve callback writes into a local. An empty result means run_host_call returned before
// anything answered, and the tests treat that as a failure.
std::optional<Answer> route(ShellContext& ctx, const HostFacilities& host, const std::string& name, json args) {
  std::optional<Answer> answer;
  run_host_call(ctx, host, Call{name, std::move(args), [&answer](Answer a) { answer = std::move(a); }});
  return answer;
}

}  // namespace

TEST(HostCall, ShellNamesReachOnlyTheirFacilityAndEveryOtherNameTheDispatcher) {
  TempDir tmp;
  TestShell shell(tmp.path());
  const struct {
    const char* name;
    bool ok;
    std::string answer;                // JSON text
    std::vector<std::string> reached;  // the facilities that saw the call
  } cases[] = {
      {"shell:pick_folder", true, R"("pick_folder")", {"pick_folder"}},
      {"shell:restart", true, R"("restart")", {"restart"}},
      {"shell:start_dragging", true, R"("start_dragging")", {"start_dragging"}},
      {"shell:unknown", false, R"("command shell:unknown not found")", {}},
      {"shell:update_check", false, R"("self-update is not set up in this host")", {}},
      // A facility's bare name is a command name like any other, and no command has it.
      {"pick_folder", false, R"("command pick_folder not found")", {}},
      {"no_such_command", false, R"("command no_such_command not found")", {}},
      {"get_home_dir", true, dump_compact(json(home_dir())), {}},
  };
  // A fresh RecordingHost for each case, so that reached holds only the calls made for that case.
  for (const auto& c : cases) {
    RecordingHost host;
    auto answer = route(shell.ctx, host.facilities(), c.name, json::object());
    ASSERT_TRUE(answer) << c.name << " was not answered at once";
    EXPECT_EQ(answer->ok, c.ok) << c.name;
    EXPECT_EQ(answer->json, c.answer) << c.name;
    EXPECT_EQ(host.reached, c.reached) << c.name;
  }
}

TEST(HostCall, AFacilityGetsTheArgumentsAndOneTheHostLacksIsNotFound) {
  TempDir tmp;
  TestShell shell(tmp.path());
  RecordingHost host;
  auto picked = route(shell.ctx, host.facilities(), "shell:pick_folder", json{{"defaultPath", "/home/a"}});
  ASSERT_TRUE(picked);
  EXPECT_EQ(host.pick_folder_args, json({{"defaultPath", "/home/a"}}));

  RecordingHost without_restart;
  auto restarted =
      route(shell.ctx, without_restart.facilities(/*with_restart=*/false), "shell:restart", json::object());
  ASSERT_TRUE(restarted);
  EXPECT_FALSE(restarted->ok);
  EXPECT_EQ(restarted->json, R"("command shell:restart not found")");
  EXPECT_TRUE(without_restart.reached.empty());
}
