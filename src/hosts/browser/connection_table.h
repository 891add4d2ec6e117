#pragma once
// The browser host's open connections: what each one's request and answer have reached, and the
// limits on them. At most `max_connections` are open, and at most `max_unproven` of them have not
// shown the session token; a newcomer takes the place of the oldest unproven one. Every connection
// is registered with the server's epoll set under its key.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include "hosts/browser/out_queue.h"
#include "util/file_io.h"

namespace quarn::http {

using Clock = std::chrono::steady_clock;

struct Connection {
  // Lingering: a refusal has been sent and the sending side shut; what the client still sends is
  // read and dropped until it closes, the linger time passes or the linger budget is spent.
  enum class State { Reading, Awaiting, Writing, Streaming, Lingering };

  uint64_t key = 0;
  Fd fd;
  State state = State::Reading;
  std::string in;
  OutQueue out;
  Clock::time_point deadline;       // Reading: the request's; Writing: the next sign of progress
  Clock::time_point reading_since;  // when the connection started waiting for this request
  bool proven = false;              // a head of this connection showed the session token
  bool head_checked = false;        // the current request's head has passed HeadCheck
  bool discard_input = false;       // refused: what arrives is dropped
  size_t discarded = 0;
  bool close_after_write = false;
  bool continue_sent = false;
  bool keep_alive = true;
  bool head_only = false;
  uint32_t events = 0;  // what epoll watches for now
  // Event streams.
  uint64_t stream_next = 0;
  Clock::time_point next_comment;

  size_t pending_out() const { return out.pending(); }
};

class ConnectionTable {
 public:
  // Keys below `first_key` are the server's own (its listener, its wake-up).
  ConnectionTable(int epoll_fd, uint64_t first_key, size_t max_connections, size_t max_unproven);

  // Whether a new connection may be opened, making room when it can: the oldest unproven
  // connection is closed when the unproven ones are at their limit, or when the open ones are and
  // one of them is unproven. Each candidate still reading its request first has what it already
  // sent read (`read_waiting`), so that a client whose head with the token waits in the socket is
  // proven rather than closed.
  bool make_room(const std::function<void(Connection&)>& read_waiting);

  // Takes a newly accepted socket as an unproven connection watched for input; nullptr when epoll
  // refuses it (the socket is then closed).
  Connection* add(Fd socket);

  Connection* find(uint64_t key);
  bool contains(uint64_t key) const { return connections_.count(key) > 0; }

  // Changes what epoll watches on the connection.
  void watch(Connection& c, uint32_t wanted);
  // Marks the connection as having shown the token: it no longer counts against `max_unproven`.
  void prove(Connection& c);
  // Closes the connection with `key`, if it is still open.
  void close(uint64_t key);
  void close_all();

  // Visits every open connection; the visit must close none.
  template <typename Visit>
  void for_each(Visit&& visit) const {
    for (const auto& [key, c] : connections_) visit(static_cast<const Connection&>(*c));
  }

  // Readable from any thread.
  size_t open_count() const { return open_count_; }
  size_t unproven_count() const { return unproven_count_; }

 private:
  // Closes the oldest unproven connection unless it proves itself; false when there is none.
  bool evict_oldest_unproven(const std::function<void(Connection&)>& read_waiting);
  void count_open();

  int epoll_fd_;
  size_t max_connections_;
  size_t max_unproven_;
  uint64_t next_key_;
  std::unordered_map<uint64_t, std::unique_ptr<Connection>> connections_;
  // The keys of the connections not yet proven; keys grow with each accept, so the first is the
  // oldest.
  std::set<uint64_t> unproven_;
  std::atomic<size_t> open_count_{0};
  std::atomic<size_t> unproven_count_{0};
};

}  // namespace quarn::http
