#pragma once
// The browser host's stand-in for the native folder picker: answers queued by a test through
// POST /test/picker, taken one per "shell:pick_folder" call. An empty queue answers "cancelled".
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace quarn::http {

class PickerQueue {
 public:
  // A chosen path, or nothing for a cancelled picker.
  void push(std::optional<std::string> choice) {
    std::lock_guard<std::mutex> lock(mutex_);
    choices_.push_back(std::move(choice));
  }

  std::optional<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (choices_.empty()) return std::nullopt;
    auto choice = std::move(choices_.front());
    choices_.pop_front();
    return choice;
  }

 private:
  std::mutex mutex_;
  std::deque<std::optional<std::string>> choices_;
};

}  // namespace quarn::http
