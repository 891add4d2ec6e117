#pragma once
// Fans the back end's events out to every open event stream of the browser host. Publishing never
// blocks on a slow reader: each stream has its own queue, and a stream that falls too far behind
// is ended (the browser's EventSource reconnects).
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quarn::http {

class EventBroadcaster {
 public:
  struct Stream;

  static constexpr size_t kMaxQueuedFrames = 4096;

  std::shared_ptr<Stream> subscribe();
  void unsubscribe(const std::shared_ptr<Stream>& stream);

  // Queues `frame` (a complete SSE message) on every open stream.
  void publish(const std::string& frame);

  // The frames queued for `stream`, waiting up to `timeout` for the first (empty on time-out);
  // nothing once the stream is ended (shut-down, overflow or unsubscribed).
  std::optional<std::vector<std::string>> next(Stream& stream, std::chrono::milliseconds timeout);

  // Ends every stream; later subscriptions are ended from the start.
  void shut_down();

  size_t stream_count() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<Stream>> streams_;
  bool stopping_ = false;
};

}  // namespace quarn::http
