#pragma once
// A one-shot signal that threads wait for until something has started (set-up's background work
// waits for the window's first frame, an agent's forwarder for its session's registration). Given
// once, it stays given; whoever would wait for a signal that may never come gives it first.
#include <condition_variable>
#include <mutex>

namespace quarn {

class StartSignal {
 public:
  void give() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      given_ = true;
    }
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    changed_.wait(lock, [this] { return given_; });
    --waiting_;
  }
  bool given() {
    std::lock_guard<std::mutex> lock(mutex_);
    return given_;
  }
  // How many threads wait for it at this moment.
  int waiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool given_ = false;
  int waiting_ = 0;
};

}  // namespace quarn
