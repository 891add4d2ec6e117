#pragma once
// A one-shot signal for start-up work that runs in the background and should not compete with the
// window's own start: the work waits for it, the host gives it once its page is under way, and
// whoever needs the work's result gives it too, so that nothing waits for a signal that is never
// given. Given once, it stays given.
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
