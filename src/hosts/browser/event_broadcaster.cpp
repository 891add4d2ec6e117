/*
 * Gives each subscriber a shared Stream with its own frame queue, listed under one mutex. publish
 * appends a frame to every listed stream and drops the ended ones; next waits on the condition
 * variable until its stream has frames or is ended; unsubscribe and shut_down mark streams ended
 * and wake every waiter. A stream that already holds kMaxQueuedFrames when a frame arrives is
 * ended and emptied rather than grown.
 */
#include "hosts/browser/event_broadcaster.h"

#include <algorithm>

namespace quarn::http {

struct EventBroadcaster::Stream {
  std::deque<std::string> queue;
  bool ended = false;
};

std::shared_ptr<EventBroadcaster::Stream> EventBroadcaster::subscribe() {
  auto stream = std::make_shared<Stream>();
  std::lock_guard<std::mutex> lock(mutex_);
  // After shut_down a new stream comes back ended and is never listed, so next on it gives nothing
  // at once.
  if (stopping_)
    stream->ended = true;
  else
    streams_.push_back(stream);
  return stream;
}

void EventBroadcaster::unsubscribe(const std::shared_ptr<Stream>& stream) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stream->ended = true;
    streams_.erase(std::remove(streams_.begin(), streams_.end(), stream), streams_.end());
  }
  // Notified after the lock is released; this wakes a next() blocked on this stream.
  changed_.notify_all();
}

void EventBroadcaster::publish(const std::string& frame) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& stream : streams_) {
      if (stream->ended) continue;
      // With 4096 frames queued, the next publish ends the stream and discards its backlog.
      if (stream->queue.size() >= kMaxQueuedFrames) {
        stream->ended = true;
        stream->queue.clear();
        continue;
      }
      stream->queue.push_back(frame);
    }
    // Drops streams ended here, so later publishes skip them.
    streams_.erase(std::remove_if(streams_.begin(), streams_.end(), [](const auto& s) { return s->ended; }),
                   streams_.end());
  }
  changed_.notify_all();
}

std::optional<std::vector<std::string>> EventBroadcaster::next(Stream& stream, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate protects against spurious wake-ups; a time-out with an empty queue falls through
  // and yields an empty vector.
  changed_.wait_for(lock, timeout, [&] { return stream.ended || !stream.queue.empty(); });
  // An ended stream gives nothing even if frames are still queued.
  if (stream.ended) return std::nullopt;
  std::vector<std::string> frames(std::make_move_iterator(stream.queue.begin()),
                                  std::make_move_iterator(stream.queue.end()));
  stream.queue.clear();
  return frames;
}

void EventBroadcaster::shut_down() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    for (auto& stream : streams_) stream->ended = true;
    streams_.clear();
  }
  changed_.notify_all();
}

size_t EventBroadcaster::stream_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return streams_.size();
}

}  // namespace quarn::http
