#include <gtest/gtest.h>
#include <sodium.h>

#include <thread>

#include "dispatch.h"
#include "hosts/browser/access.h"
#include "hosts/browser/event_broadcaster.h"
#include "hosts/browser/host_calls.h"
#include "hosts/browser/pending_calls.h"
#include "test_support.h"

using namespace quarn;
using namespace quarn::http;

namespace {

constexpr int kPort = 41234;
const std::string kToken(64, 'a');

RequestHeaders with_host(std::string host) {
  RequestHeaders h;
  h.host = std::move(host);
  return h;
}

}  // namespace

TEST(CheckRequest, HostOriginAndToken) {
  struct Case {
    const char* name;
    RequestHeaders headers;
    bool needs_token;
    Verdict expected;
  };
  auto h = [](std::optional<std::string> host, std::optional<std::string> origin, std::optional<std::string> cookie,
              std::optional<std::string> x_token) {
    RequestHeaders r;
    r.host = std::move(host);
    r.origin = std::move(origin);
    r.cookie = std::move(cookie);
    r.x_token = std::move(x_token);
    return r;
  };
  const std::string cookie = "quarn_token_41234=" + kToken;
  const std::vector<Case> cases = {
      {"page without token", h("127.0.0.1:41234", {}, {}, {}), false, Verdict::Allowed},
      {"localhost host", h("localhost:41234", {}, cookie, {}), true, Verdict::Allowed},
      {"cookie among others", h("127.0.0.1:41234", {}, "a=1; " + cookie + "; b=2", {}), true, Verdict::Allowed},
      {"header token", h("127.0.0.1:41234", {}, {}, kToken), true, Verdict::Allowed},
      {"own origin", h("127.0.0.1:41234", "http://127.0.0.1:41234", cookie, {}), true, Verdict::Allowed},
      {"no token", h("127.0.0.1:41234", {}, {}, {}), true, Verdict::MissingToken},
      {"wrong token", h("127.0.0.1:41234", {}, {}, std::string(64, 'b')), true, Verdict::MissingToken},
      {"token prefix", h("127.0.0.1:41234", {}, {}, kToken.substr(0, 63)), true, Verdict::MissingToken},
      {"empty token", h("127.0.0.1:41234", {}, {}, ""), true, Verdict::MissingToken},
      {"cookie of another port", h("127.0.0.1:41234", {}, "quarn_token_41235=" + kToken, {}), true,
       Verdict::MissingToken},
      {"foreign host", h("evil.example:41234", {}, cookie, {}), true, Verdict::BadHost},
      {"other port", h("127.0.0.1:41235", {}, cookie, {}), true, Verdict::BadHost},
      {"host without port", h("127.0.0.1", {}, cookie, {}), false, Verdict::BadHost},
      {"no host", h({}, {}, cookie, {}), false, Verdict::BadHost},
      {"foreign origin", h("127.0.0.1:41234", "http://evil.example", cookie, {}), true, Verdict::ForeignOrigin},
      {"null origin", h("127.0.0.1:41234", "null", cookie, {}), true, Verdict::ForeignOrigin},
      {"origin of the other name", h("127.0.0.1:41234", "http://localhost:41234", cookie, {}), true,
       Verdict::ForeignOrigin},
      {"https origin", h("127.0.0.1:41234", "https://127.0.0.1:41234", cookie, {}), true, Verdict::ForeignOrigin},
      {"foreign origin on the page", h("127.0.0.1:41234", "http://evil.example", {}, {}), false,
       Verdict::ForeignOrigin},
  };
  for (const auto& c : cases) EXPECT_EQ(check_request(c.headers, kToken, kPort, c.needs_token), c.expected) << c.name;

  RequestHeaders twice = with_host("127.0.0.1:41234");
  twice.duplicated = true;
  EXPECT_EQ(check_request(twice, kToken, kPort, false), Verdict::BadHost);
}

TEST(Token, RandomHexAndItsCookie) {
  ASSERT_GE(sodium_init(), 0);
  std::string a = make_token();
  std::string b = make_token();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_EQ(token_cookie("t0k", 8080), "quarn_token_8080=t0k; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_EQ(cookie_value(" x = 1 ;quarn_token_8080=t0k", "quarn_token_8080"), "t0k");
  EXPECT_EQ(cookie_value("quarn_token_80800=t0k", "quarn_token_8080"), std::nullopt);
  EXPECT_EQ(cookie_value("novalue; ;", "novalue"), std::nullopt);
}

TEST(WireForms, IpcBodyAndEventFrame) {
  EXPECT_EQ(ipc_response_body(Answer{true, R"({"a":[1,2]})"}), R"({"ok":true,"value":{"a":[1,2]}})");
  EXPECT_EQ(ipc_response_body(Answer{false, R"("boom")"}), R"({"ok":false,"error":"boom"})");
  EXPECT_EQ(sse_frame("agent://x\"y", "{\n  \"t\": \"a\\nb\"\n}"),
            "data: {\"event\":\"agent://x\\\"y\",\"payload\":{   \"t\": \"a\\nb\" }}\n\n");
  EXPECT_EQ(sse_frame("shell://focus", ""), "data: {\"event\":\"shell://focus\",\"payload\":null}\n\n");
}

TEST(PendingCalls, AnswerReachesTheWaiterOnceAndUnansweredCallsNeverSucceed) {
  PendingCalls pending;
  auto [slot, resolve] = pending.open();
  std::thread answerer([resolve = resolve] {
    resolve(Answer{true, "1"});
    resolve(Answer{true, "2"});
  });
  auto answer = pending.wait(slot);
  answerer.join();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->json, "1");

  // A resolver dropped without being called leaves the waiter waiting until shut-down.
  auto [lost, lost_resolve] = pending.open();
  { auto dropped = std::move(lost_resolve); }
  std::optional<Answer> result{Answer{true, "sentinel"}};
  std::thread waiter([&, lost = lost] { result = pending.wait(lost); });
  pending.shut_down();
  waiter.join();
  EXPECT_FALSE(result.has_value());
  auto [after, after_resolve] = pending.open();
  EXPECT_FALSE(pending.wait(after).has_value());
  after_resolve(Answer{true, "late"});  // an answer after shut-down is harmless
}

TEST(EventBroadcaster, EveryStreamGetsEveryFrameUntilItEnds) {
  EventBroadcaster events;
  auto a = events.subscribe();
  auto b = events.subscribe();
  events.publish("one");
  events.publish("two");
  EXPECT_EQ(events.next(*a, std::chrono::milliseconds(0)), (std::vector<std::string>{"one", "two"}));
  events.unsubscribe(b);
  EXPECT_EQ(events.next(*b, std::chrono::milliseconds(0)), std::nullopt);
  EXPECT_EQ(events.stream_count(), 1u);
  EXPECT_EQ(events.next(*a, std::chrono::milliseconds(0)), std::vector<std::string>{});

  std::thread reader([&] { EXPECT_EQ(events.next(*a, std::chrono::seconds(30)), std::nullopt); });
  events.shut_down();
  reader.join();
  EXPECT_EQ(events.next(*events.subscribe(), std::chrono::milliseconds(0)), std::nullopt);
}

TEST(EventBroadcaster, ASlowStreamIsEndedInsteadOfGrowingWithoutBound) {
  EventBroadcaster events;
  auto slow = events.subscribe();
  for (size_t i = 0; i <= EventBroadcaster::kMaxQueuedFrames; ++i) events.publish("x");
  EXPECT_EQ(events.next(*slow, std::chrono::milliseconds(0)), std::nullopt);
  EXPECT_EQ(events.stream_count(), 0u);
}

TEST(RunCall, ShellFacilitiesAndUnknownNames) {
  quarn::testing::TempDir tmp;
  quarn::testing::TestShell shell(tmp.path());
  PickerQueue picker;
  picker.push(std::string("/home/a/dev"));
  picker.push(std::nullopt);

  auto run = [&](const std::string& name, const std::string& args) {
    std::optional<Answer> answer;
    run_call(shell.ctx, picker, Call{name, json::parse(args), [&](Answer a) { answer = std::move(a); }});
    EXPECT_TRUE(shell.main.run_until([&] { return answer.has_value(); })) << name;
    return answer.value_or(Answer{false, "\"unanswered\""});
  };

  struct Case {
    std::string name;
    bool ok;
    std::string json;
  };
  const std::vector<Case> cases = {
      {"shell:pick_folder", true, R"("/home/a/dev")"},
      {"shell:pick_folder", true, "null"},  // a queued cancel
      {"shell:pick_folder", true, "null"},  // an empty queue
      {"shell:restart", true, "null"},
      {"shell:start_dragging", true, "null"},
      {"shell:unknown", false, R"("command shell:unknown not found")"},
      {"no_such_command", false, R"("command no_such_command not found")"},
  };
  for (const auto& c : cases) {
    Answer a = run(c.name, R"({"defaultPath":null})");
    EXPECT_EQ(a.ok, c.ok) << c.name;
    EXPECT_EQ(a.json, c.json) << c.name;
  }
  // A known command reaches the dispatcher (get_home_dir answers a text).
  Answer home = run("get_home_dir", "{}");
  EXPECT_TRUE(home.ok);
  EXPECT_TRUE(json::parse(home.json).is_string());
}
