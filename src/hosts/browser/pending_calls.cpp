/*
 * Pairs each waiting request with a one-shot slot. open makes the slot and a resolver that stores
 * the first answer under the shared mutex and wakes all waiters. wait blocks on the same condition
 * variable until that slot holds an answer or shut_down has set the stopping flag.
 */
#include "hosts/browser/pending_calls.h"

#include "shell/logging.h"

namespace quarn::http {

struct PendingCalls::Slot {
  std::optional<Answer> answer;
};

struct PendingCalls::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  bool stopping = false;
};

PendingCalls::PendingCalls() : shared_(std::make_shared<Shared>()) {}

std::pair<std::shared_ptr<PendingCalls::Slot>, std::function<void(Answer)>> PendingCalls::open() {
  auto slot = std::make_shared<Slot>();
  // The resolver keeps the shared state alive: a late answer after shut-down finds it still there.
  auto resolve = [shared = shared_, slot](Answer answer) {
    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      if (slot->answer) {
        log::warn("quarn_host", "a call was answered twice; the second answer is dropped");
        return;
      }
      slot->answer = std::move(answer);
    }
    shared->changed.notify_all();
  };
  return {slot, resolve};
}

std::optional<Answer> PendingCalls::wait(const std::shared_ptr<Slot>& slot) {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  // The predicate is checked under the lock, so an answer stored before wait begins returns at
  // once; after shut_down an unanswered slot gives nothing.
  shared_->changed.wait(lock, [&] { return slot->answer.has_value() || shared_->stopping; });
  return slot->answer;
}

void PendingCalls::shut_down() {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->changed.notify_all();
}

}  // namespace quarn::http
