#pragma once
// The browser host's events as one numbered log. Every event gets the next id (1, 2, ...) and is
// kept in a bounded replay buffer; each event stream reads the log from its own position, so a
// reader that falls behind or reconnects (Last-Event-ID) gets what it missed. When the buffer no
// longer holds an event a reader needs, the reader gets one gap event naming the ids it lost:
//   {"event":"quarn://gap","payload":{"from":FIRST,"to":LAST}}
// Publishing never waits for a reader.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::http {

inline constexpr const char* kGapEvent = "quarn://gap";

class EventLog {
 public:
  struct Limits {
    size_t max_events = 65536;
    size_t max_bytes = 32u * 1024 * 1024;
  };

  EventLog();
  explicit EventLog(Limits limits);

  // Appends an event (its payload as JSON text) and gives its id.
  uint64_t publish(std::string_view event, std::string_view payload_json);

  // The SSE messages from id `from` on, up to about `max_bytes` (at least one message when there
  // is any), and the id to read from next. A `from` older than the buffer gives the gap event
  // first, whose SSE id is the last lost id.
  struct Batch {
    std::string text;
    uint64_t next = 0;
  };
  Batch read_from(uint64_t from, size_t max_bytes) const;

  // The id the next event will get.
  uint64_t next_id() const;

  // Where a new stream starts reading: after the sender's Last-Event-ID when it sent one, else at
  // the next event. An id this log never issued (from an earlier run of the host) starts at the
  // oldest event held, so nothing of this run is skipped.
  uint64_t start_for(std::optional<std::string_view> last_event_id) const;

  // Called after every publish, on the publishing thread (the server wakes its loop with it).
  void set_on_publish(std::function<void()> notify);

 private:
  struct Entry {
    uint64_t id;
    std::string frame;
  };
  Limits limits_;
  mutable std::mutex mutex_;
  std::deque<Entry> entries_;
  size_t bytes_ = 0;
  uint64_t next_id_ = 1;
  std::function<void()> on_publish_;
};

}  // namespace quarn::http
