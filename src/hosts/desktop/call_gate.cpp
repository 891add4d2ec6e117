#include "hosts/desktop/call_gate.h"

namespace quarn::gtk {

void CallGate::receive(std::string text, uint64_t page) {
  if (!serving_) {
    held_.push_back({std::move(text), page});
    return;
  }
  dispatch_(text, page);
}

void CallGate::start_serving() {
  // Serving begins once the queue is empty: a call that comes while a held one is dispatched (a
  // dispatch may run a nested main loop, as a dialog does) still waits for those before it.
  while (!held_.empty()) {
    HeldCall call = std::move(held_.front());
    held_.pop_front();
    dispatch_(call.text, call.page);
  }
  serving_ = true;
}

}  // namespace quarn::gtk
