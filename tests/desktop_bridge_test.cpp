// The desktop bridge's rules, without a window: the calls held while set-up runs, the answers that
// a page left behind never gets, and how answers and events reach the page.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hosts/desktop/call_gate.h"
#include "hosts/desktop/page_outbox.h"
#include "util/json.h"

using namespace quarn;
using namespace quarn::gtk;
using std::chrono::milliseconds;

namespace {

// The page as the outbox sees it: the scripts it runs, the flush asked for, and a clock.
struct FakePage {
  std::vector<std::string> scripts;
  std::optional<milliseconds> scheduled;
  PageOutbox::Clock::time_point now{milliseconds(1000)};
  PageOutbox outbox{PageOutbox::Hooks{
      [this](const std::string& script) { scripts.push_back(script); },
      [this](milliseconds delay) { scheduled = delay; },
      [this] { return now; },
  }};

  void advance(milliseconds by) { now += by; }

  // The items of one script (small ones are plain JSON).
  json items(size_t script) const {
    const std::string& s = scripts.at(script);
    const std::string head = "if(window.__quarnBridge)window.__quarnBridge.deliver(";
    EXPECT_EQ(s.rfind(head, 0), 0u) << s;
    return json::parse(s.substr(head.size(), s.size() - head.size() - 2));
  }
};

json event(const std::string& name, const json& payload) { return json::array({"event", name, payload}); }
json answer(int64_t id, bool ok, const json& value) { return json::array({"answer", id, ok, value}); }

}  // namespace

TEST(DesktopCallGate, CallsHeldWhileSetUpRunsGoOutInOrderWithThePageTheyCameFrom) {
  std::vector<std::pair<std::string, uint64_t>> dispatched;
  CallGate gate([&](const std::string& text, uint64_t page) { dispatched.emplace_back(text, page); });
  gate.receive("a", 1);
  gate.receive("b", 1);
  gate.receive("c", 2);  // after a reload
  EXPECT_TRUE(dispatched.empty());
  EXPECT_EQ(gate.held(), 3u);
  EXPECT_FALSE(gate.serving());

  gate.start_serving();
  using Calls = std::vector<std::pair<std::string, uint64_t>>;
  EXPECT_EQ(dispatched, (Calls{{"a", 1}, {"b", 1}, {"c", 2}}));
  EXPECT_EQ(gate.held(), 0u);
  EXPECT_TRUE(gate.serving());
  gate.receive("d", 2);
  EXPECT_EQ(dispatched.back(), (std::pair<std::string, uint64_t>{"d", 2}));
}

TEST(DesktopCallGate, ACallThatComesWhileHeldOnesGoOutWaitsBehindThem) {
  std::vector<std::string> dispatched;
  CallGate* gate_ptr = nullptr;
  CallGate gate([&](const std::string& text, uint64_t) {
    dispatched.push_back(text);
    // The dispatch of "a" runs a nested main loop (a dialog), in which the page makes a call.
    if (text == "a") gate_ptr->receive("late", 1);
  });
  gate_ptr = &gate;
  gate.receive("a", 1);
  gate.receive("b", 1);
  gate.start_serving();
  EXPECT_EQ(dispatched, (std::vector<std::string>{"a", "b", "late"}));
}

TEST(DesktopOutbox, WhatWasMeantForAPageLeftBehindNeverReachesTheNext) {
  FakePage page;
  page.outbox.page_changed();
  const uint64_t first = page.outbox.page();
  // The first page has an answer to fetch and an event on its way (within the frame of that answer).
  ASSERT_EQ(page.outbox.answer(first, 7, true, std::string(PageOutbox::kFetchThreshold, ' ') + "1"),
            PageOutbox::Outcome::Fetched);
  const std::string token = page.items(0)[0][3].get<std::string>();
  page.advance(milliseconds(2));
  page.outbox.event("agent://agent-0", R"("late")");
  ASSERT_TRUE(page.scheduled);
  const size_t scripts_before_reload = page.scripts.size();
  ASSERT_EQ(scripts_before_reload, 1u);

  page.outbox.page_changed();  // reload
  const uint64_t second = page.outbox.page();
  EXPECT_NE(first, second);
  EXPECT_EQ(page.outbox.take_answer(token), std::nullopt);
  EXPECT_EQ(page.outbox.answers_held(), 0u);
  // A slow call of the first page answers now, with the id a call of the new page has too.
  EXPECT_EQ(page.outbox.answer(first, 1, true, R"("for the old page")"), PageOutbox::Outcome::PageLeft);
  page.outbox.flush_due();
  EXPECT_EQ(page.scripts.size(), scripts_before_reload);

  EXPECT_EQ(page.outbox.answer(second, 1, true, R"("for the new page")"), PageOutbox::Outcome::Sent);
  ASSERT_EQ(page.scripts.size(), scripts_before_reload + 1);
  EXPECT_EQ(page.items(page.scripts.size() - 1), json::array({answer(1, true, "for the new page")}));
}

TEST(DesktopOutbox, EventsGoOutOnceAFrameInOrderAndAQuietSpellSendsTheNextAtOnce) {
  FakePage page;
  page.outbox.event("agent://agent-0", R"("0")");
  ASSERT_EQ(page.scripts.size(), 1u);  // the first after a quiet spell: at once
  EXPECT_EQ(page.items(0), json::array({event("agent://agent-0", "0")}));

  json burst = json::array();
  for (int i = 1; i <= 200; ++i) {
    if (i % 20 == 0) page.advance(milliseconds(1));
    page.outbox.event("agent://agent-0", "\"" + std::to_string(i) + "\"");
    burst.push_back(event("agent://agent-0", std::to_string(i)));
  }
  page.outbox.event("shell://focus", "false");
  burst.push_back(event("shell://focus", false));
  EXPECT_EQ(page.scripts.size(), 1u);
  ASSERT_TRUE(page.scheduled);
  EXPECT_EQ(*page.scheduled, milliseconds(16));  // the frame's end, counted from the last script

  page.advance(milliseconds(6));
  page.outbox.flush_due();
  ASSERT_EQ(page.scripts.size(), 2u);
  EXPECT_EQ(page.items(1), burst);

  page.advance(PageOutbox::kFrame);
  page.outbox.event("agent://agent-1", R"({"type":"result"})");
  ASSERT_EQ(page.scripts.size(), 3u);
  EXPECT_EQ(page.items(2), json::array({event("agent://agent-1", json{{"type", "result"}})}));
}

TEST(DesktopOutbox, AnAnswerGoesAtOnceBehindTheEventsGatheredBeforeIt) {
  FakePage page;
  const uint64_t current = page.outbox.page();
  page.outbox.event("shell://update-progress", R"({"event":"Started"})");
  page.advance(milliseconds(1));
  page.outbox.event("shell://update-progress", R"({"event":"Finished"})");
  ASSERT_EQ(page.scripts.size(), 1u);
  EXPECT_EQ(page.outbox.answer(current, 4, true, "null"), PageOutbox::Outcome::Sent);
  ASSERT_EQ(page.scripts.size(), 2u);
  EXPECT_EQ(page.items(1),
            json::array({event("shell://update-progress", json{{"event", "Finished"}}), answer(4, true, nullptr)}));
  page.outbox.flush_due();  // the flush that was asked for finds nothing left
  EXPECT_EQ(page.scripts.size(), 2u);
}

TEST(DesktopOutbox, ALargeAnswerIsHeldForTheFetchAndHandedOutOnce) {
  FakePage page;
  const uint64_t current = page.outbox.page();
  const std::string large = "[\"" + std::string(PageOutbox::kFetchThreshold, 'x') + "\"]";
  const std::string other = "{\"not json\": " + std::string(PageOutbox::kFetchThreshold, 'y');
  EXPECT_EQ(page.outbox.answer(current, 2, true, large), PageOutbox::Outcome::Fetched);
  EXPECT_EQ(page.outbox.answer(current, 3, false, other), PageOutbox::Outcome::Fetched);
  ASSERT_EQ(page.scripts.size(), 2u);
  // The script carries only the token, never the answer.
  EXPECT_LT(page.scripts[0].size(), 200u);
  const json item = page.items(0)[0];
  EXPECT_EQ(item[0], "fetch");
  EXPECT_EQ(item[1], 2);
  EXPECT_EQ(item[2], true);
  const std::string token = item[3].get<std::string>();
  const std::string token_other = page.items(1)[0][3].get<std::string>();
  EXPECT_NE(token, token_other);
  for (char c : token) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << token;
  EXPECT_EQ(page.outbox.take_answer(token_other), other);  // fetched in any order
  EXPECT_EQ(page.outbox.take_answer(token), large);
  EXPECT_EQ(page.outbox.take_answer(token), std::nullopt);
  EXPECT_EQ(page.outbox.answers_held(), 0u);
}

TEST(DesktopOutbox, ShortTextThatIsNotJsonIsRefusedAndNothingIsSent) {
  FakePage page;
  std::string error;
  EXPECT_EQ(page.outbox.answer(page.outbox.page(), 1, true, "1]);alert(1);//", &error), PageOutbox::Outcome::Refused);
  EXPECT_EQ(error, "the answer is not JSON text");
  EXPECT_FALSE(page.outbox.event("e", "undefined"));
  EXPECT_TRUE(page.scripts.empty());
}
