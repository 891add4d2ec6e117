#pragma once
// The page's calls on their way to the back end. Until set-up has returned they are held, in the
// order they came, each with the page load it came from; then they are dispatched in that order,
// and later ones at once. Main thread only; nothing here touches GTK or WebKit.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

namespace quarn::gtk {

class CallGate {
 public:
  // Dispatches the message `text` that came from page load `page`.
  using Dispatch = std::function<void(const std::string& text, uint64_t page)>;

  explicit CallGate(Dispatch dispatch) : dispatch_(std::move(dispatch)) {}

  void receive(std::string text, uint64_t page);
  // Set-up has returned: the held calls go out, in order.
  void start_serving();
  bool serving() const { return serving_; }
  size_t held() const { return held_.size(); }

 private:
  struct HeldCall {
    std::string text;
    uint64_t page = 0;
  };
  Dispatch dispatch_;
  bool serving_ = false;
  std::deque<HeldCall> held_;
};

}  // namespace quarn::gtk
