#pragma once
// What the host sends to the page, in the order it sends it: answers to calls and events.
//
// Events are gathered and handed over once a frame: the first after a quiet spell goes at once,
// those that follow within the frame wait for its end and go together, in one script. An answer
// goes at once, behind the events gathered before it. A large answer is not pasted into a script:
// the page fetches it from the app's own scheme (kAnswerPath and a token), where it is held until
// then or until the page is left. Main thread only; nothing here touches GTK or WebKit.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::gtk {

class PageOutbox {
 public:
  using Clock = std::chrono::steady_clock;
  struct Hooks {
    // Runs a script in the page.
    std::function<void(const std::string& script)> evaluate;
    // Asks for flush_due() to be called once `delay` has passed.
    std::function<void(std::chrono::milliseconds delay)> schedule_flush;
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
  };

  static constexpr std::chrono::milliseconds kFrame{16};
  // From this size on the page fetches an answer instead of reading it from the script.
  static constexpr size_t kFetchThreshold = 256 * 1024;

  explicit PageOutbox(Hooks hooks);

  // Sends the answer to call `id` of page load `page`: `value_json` is its JSON text (the value,
  // or the error value when not `ok`). Nothing is sent when the page has been left since (its
  // call ids start again with each load), or when the answer cannot be carried (short text that
  // is not JSON; `error` then says why).
  enum class Outcome { Sent, Fetched, PageLeft, Refused };
  Outcome answer(uint64_t page, int64_t id, bool ok, std::string value_json, std::string* error = nullptr);

  // Queues an event; false (and nothing queued) when the payload is not JSON.
  bool event(std::string_view name, std::string_view payload_json);

  // Hands everything queued to the page now.
  void flush();
  // The scheduled flush.
  void flush_due();

  // A new page load has begun (or been committed): what was queued for the page left, and the
  // answers held for it to fetch, are dropped.
  void page_changed();
  // The count of page loads, which a call carries from the moment it came.
  uint64_t page() const { return page_; }

  // The answer held under `token`, handed out once.
  std::optional<std::string> take_answer(std::string_view token);

  size_t answers_held() const { return held_.size(); }

 private:
  std::string next_token();

  Hooks hooks_;
  uint64_t page_ = 0;
  std::vector<std::string> items_;
  std::optional<Clock::time_point> last_flush_;
  bool flush_scheduled_ = false;
  std::map<std::string, std::string, std::less<>> held_;
  std::string token_prefix_;
  uint64_t token_counter_ = 0;
};

}  // namespace quarn::gtk
