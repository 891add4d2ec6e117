/*
 * Appends each event to the log under a mutex as a ready-made SSE frame, with ids rising from 1,
 * and trims the oldest frames while the count or byte limits are exceeded. read_from turns a
 * reader's position into a batch of frames plus the next position, putting a gap frame first when
 * the trimming has passed that position. start_for picks where a new stream begins. The publish
 * callback is copied while the lock is held and called after it is released.
 */
#include "hosts/browser/event_log.h"

#include <charconv>

#include "hosts/browser/access.h"

namespace quarn::http {

EventLog::EventLog() : EventLog(Limits{}) {}

EventLog::EventLog(Limits limits) : limits_(limits) {}

uint64_t EventLog::publish(std::string_view event, std::string_view payload_json) {
  std::function<void()> notify;
  uint64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    id = next_id_++;
    std::string frame = sse_frame(id, event, payload_json);
    bytes_ += frame.size();
    entries_.push_back(Entry{id, std::move(frame)});
    // `size() > 1` keeps the newest frame even when it alone exceeds max_bytes.
    while (entries_.size() > 1 && (entries_.size() > limits_.max_events || bytes_ > limits_.max_bytes)) {
      bytes_ -= entries_.front().frame.size();
      entries_.pop_front();
    }
    notify = on_publish_;
  }
  // Called outside the lock, so the callback may call back into the log without deadlocking on the
  // non-recursive mutex.
  if (notify) notify();
  return id;
}

EventLog::Batch EventLog::read_from(uint64_t from, size_t max_bytes) const {
  std::lock_guard<std::mutex> lock(mutex_);
  Batch batch;
  // Ids start at 1, so a `from` of 0 reads as 1.
  batch.next = std::max(from, uint64_t{1});
  if (entries_.empty() || batch.next >= next_id_) {
    // A reader at or past the end gets no text, and its position is clamped to next_id_.
    batch.next = std::min(batch.next, next_id_);
    return batch;
  }
  const uint64_t oldest = entries_.front().id;
  if (batch.next < oldest) {
    const std::string payload =
        "{\"from\":" + std::to_string(batch.next) + ",\"to\":" + std::to_string(oldest - 1) + "}";
    batch.text = sse_frame(oldest - 1, kGapEvent, payload);
    batch.next = oldest;
  }
  // Held ids are consecutive, so id minus oldest is the deque index.
  for (size_t i = batch.next - oldest; i < entries_.size(); ++i) {
    // The first frame is always taken, even if larger than max_bytes, so a reader always moves
    // forward.
    if (!batch.text.empty() && batch.text.size() + entries_[i].frame.size() > max_bytes) break;
    batch.text += entries_[i].frame;
    batch.next = entries_[i].id + 1;
  }
  return batch;
}

uint64_t EventLog::next_id() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return next_id_;
}

uint64_t EventLog::start_for(std::optional<std::string_view> last_event_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!last_event_id) return next_id_;
  uint64_t last = 0;
  auto [end, ec] = std::from_chars(last_event_id->data(), last_event_id->data() + last_event_id->size(), last);
  if (ec != std::errc() || end != last_event_id->data() + last_event_id->size() || last >= next_id_)
    return entries_.empty() ? next_id_ : entries_.front().id;
  return last + 1;
}

void EventLog::set_on_publish(std::function<void()> notify) {
  std::lock_guard<std::mutex> lock(mutex_);
  on_publish_ = std::move(notify);
}

}  // namespace quarn::http
