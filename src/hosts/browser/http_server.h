#pragma once
// The browser host's HTTP/1.1 server on 127.0.0.1: one thread runs an epoll loop over every
// connection, so no connection holds a thread while it sends its request slowly, waits for a
// command's answer or reads an event stream.
// - Every request's head is checked (HeadCheck) as soon as it has arrived, before any of its body
//   is read: a refused request is answered at once and its connection closed, and what its
//   client still sends is read only to be dropped, for a short while.
// - A connection is "proven" once one of its heads has shown the session token. Until then its
//   first head must arrive within `unproven_head_deadline`, and at most `max_unproven` such
//   connections are open: one more takes the place of the oldest of them (which is first given
//   the chance to show its token with what it has already sent). So clients without the token
//   can never hold the slots an authorised page needs.
// - A request's head and body must arrive within `request_deadline` of the moment the connection
//   starts waiting for it (accepted, or done with its previous answer); else it is closed.
// - An answer that the client does not take for `write_stall` is dropped with its connection.
// - At most `max_connections` are open; when they are all proven, one more is answered 503 and
//   closed at once.
// - A handler answers at once, later (from any thread: `Complete`, e.g. when the main thread has
//   run the command), or turns the connection into an event stream that reads `EventLog`.
// - An answer is sent as its pieces are (Response::pieces, gathered into each send), never copied
//   into one buffer: a command's answer of tens of megabytes costs what sending it does.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "hosts/browser/event_log.h"
#include "hosts/browser/http_request.h"
#include "util/result.h"

namespace quarn::http {

struct ServerLimits {
  size_t max_connections = 512;
  size_t max_unproven = 128;
  std::chrono::milliseconds unproven_head_deadline{2000};
  std::chrono::milliseconds request_deadline{10000};
  std::chrono::milliseconds write_stall{10000};
  std::chrono::milliseconds stream_keep_alive{15000};  // a comment on a quiet event stream
  // After a refusal: how long, and how much, of what the client still sends is read and dropped
  // before the connection closes, so that the client reads the answer rather than a reset.
  std::chrono::milliseconds linger{1000};
  size_t linger_bytes = 1u << 20;
  RequestLimits request;
};

// Answers a deferred request; callable from any thread, once (later calls are ignored, and so is
// a call after the connection closed).
using Complete = std::function<void(Response)>;

struct HandlerOutcome {
  enum class Kind { Respond, Defer, EventStream };
  Kind kind = Kind::Respond;
  Response response;         // Respond: the answer; EventStream: extra headers of its head
  uint64_t stream_from = 0;  // EventStream: the first event id to send

  static HandlerOutcome respond(Response r) { return {Kind::Respond, std::move(r), 0}; }
  static HandlerOutcome defer() { return {Kind::Defer, {}, 0}; }
  static HandlerOutcome event_stream(uint64_t from, Response head = {}) {
    return {Kind::EventStream, std::move(head), from};
  }
};

// Runs on the server's thread for every whole request; must not block.
using Handler = std::function<HandlerOutcome(const Request&, const Complete&)>;

// What a request's head (the request without its body) allows.
struct HeadVerdict {
  bool authorised = false;          // it showed the session token: its connection is proven
  std::optional<Response> refusal;  // answered at once; the body is never read
};
// Runs on the server's thread once for every request, as soon as its head has arrived.
using HeadCheck = std::function<HeadVerdict(const Request& head)>;

class HttpServer {
 public:
  HttpServer(HeadCheck check_head, Handler handler, EventLog& events, ServerLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on 127.0.0.1:`port` (0: any free port); gives the port.
  Result<int> bind(int port);
  // Serves until stop(); blocks.
  void serve();
  // Ends serving (from any thread): every connection is closed and serve() returns.
  void stop();

  size_t open_connections() const;
  // Of them, those that have not shown the token yet.
  size_t unproven_connections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarn::http
