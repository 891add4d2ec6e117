#pragma once
// The calls the browser host has handed to the main thread and whose HTTP requests wait for the
// answer. A call whose task ended without answering keeps its request waiting (it is never
// answered with success) until the host shuts down.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "shell/bridge.h"

namespace quarn::http {

class PendingCalls {
 public:
  struct Slot;

  PendingCalls();

  // A new slot and the resolve function to hand to its Call. The first answer counts; a second
  // one is ignored.
  std::pair<std::shared_ptr<Slot>, std::function<void(Answer)>> open();

  // Waits for the slot's answer; nothing when the host shuts down first.
  std::optional<Answer> wait(const std::shared_ptr<Slot>& slot);

  // Wakes every waiter without an answer; later waits return at once.
  void shut_down();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace quarn::http
