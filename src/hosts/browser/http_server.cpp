#include "hosts/browser/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "hosts/browser/connection_table.h"
#include "shell/logging.h"
#include "util/file_io.h"

namespace quarn::http {

namespace {

constexpr const char* kLogTarget = "quarn_host";
constexpr size_t kReadChunk = 64 * 1024;
// An event stream is refilled from the log while less than this is waiting to be sent, so a
// stalled reader costs at most about this much memory.
constexpr size_t kStreamBuffer = 256 * 1024;
constexpr uint64_t kListenerKey = 0;
constexpr uint64_t kWakeKey = 1;
constexpr uint64_t kFirstConnectionKey = 2;

std::string sys_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Wakes the loop from other threads and carries the answers of deferred requests to it. Shared
// with every `Complete`, so a late answer after the server is gone finds it still there.
struct Mailbox {
  Fd wake{::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};
  std::mutex mutex;
  std::vector<std::pair<uint64_t, Response>> answers;
  bool events_published = false;
  bool stopping = false;

  void ring() {
    uint64_t one = 1;
    ssize_t n = ::write(wake.get(), &one, sizeof one);
    (void)n;  // a full counter still wakes the loop
  }
};

}  // namespace

// The loop's state and its steps: accepting, reading a request and checking its head, handing it
// to the handler, sending the answer or feeding the event stream, and the deadlines of each.
struct HttpServer::Impl {
  HeadCheck check_head;
  Handler handler;
  EventLog& events;
  ServerLimits limits;
  std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();
  Fd listener;
  Fd epoll{::epoll_create1(EPOLL_CLOEXEC)};
  ConnectionTable table{epoll.get(), kFirstConnectionKey, limits.max_connections, limits.max_unproven};

  Impl(HeadCheck c, Handler h, EventLog& e, ServerLimits l)
      : check_head(std::move(c)), handler(std::move(h)), events(e), limits(l) {}

  // What epoll should watch given the connection's state.
  void rewatch(Connection& c) {
    uint32_t wanted = EPOLLRDHUP;
    if (c.state == Connection::State::Reading || c.state == Connection::State::Streaming ||
        c.state == Connection::State::Lingering)
      wanted |= EPOLLIN;
    if (c.pending_out() > 0) wanted |= EPOLLOUT;
    table.watch(c, wanted);
  }

  void accept_all() {
    for (;;) {
      int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) log::warn(kLogTarget, sys_error("accept failed"));
        return;
      }
      Fd socket(fd);
      if (!table.make_room([this](Connection& c) { on_readable(c); })) {
        // Refused at once: a short answer, as far as the socket takes it without waiting.
        static const std::string kBusy =
            format_response(Response{503, {{"Content-Type", "text/plain"}}, "too many connections\n"}, false);
        ssize_t n = ::send(socket.get(), kBusy.data(), kBusy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        (void)n;
        continue;
      }
      int one = 1;
      ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      Connection* added = table.add(std::move(socket));
      if (!added) {
        log::warn(kLogTarget, sys_error("cannot watch a connection"));
        continue;
      }
      added->reading_since = Clock::now();
      added->deadline = added->reading_since + limits.unproven_head_deadline;
      // A head that came with the connection is read at once, before later connections are let in.
      on_readable(*added);
    }
  }

  // Sends what is waiting; false when the connection is gone.
  bool flush(Connection& c) {
    const uint64_t key = c.key;
    while (c.pending_out() > 0) {
      ssize_t n = c.out.send_some(c.fd.get());
      if (n > 0) {
        if (c.state == Connection::State::Writing) c.deadline = Clock::now() + limits.write_stall;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      table.close(c.key);
      return false;
    }
    if (c.state == Connection::State::Writing && c.pending_out() == 0) {
      if (c.discard_input) {
        start_lingering(c);
        return table.contains(key);
      }
      if (c.close_after_write || !c.keep_alive) {
        table.close(c.key);
        return false;
      }
      start_reading(c);  // may answer a pipelined request and close the connection
      return table.contains(key);
    }
    rewatch(c);
    return true;
  }

  void start_reading(Connection& c) {
    c.state = Connection::State::Reading;
    c.continue_sent = false;
    c.head_checked = false;
    c.head_only = false;
    c.reading_since = Clock::now();
    c.deadline = c.reading_since + (c.proven ? limits.request_deadline : limits.unproven_head_deadline);
    rewatch(c);
    // A pipelined request may already be waiting.
    if (!c.in.empty()) parse(c);
  }

  // Answers a request that may not go on, without reading any more of it.
  void refuse(Connection& c, Response response) {
    c.in.clear();
    c.keep_alive = false;
    c.discard_input = true;
    respond(c, std::move(response), true);
  }

  // The refusal is sent: the client is told nothing more will come, and what it still sends is
  // dropped for a short while so that it reads the answer before the connection goes.
  void start_lingering(Connection& c) {
    c.state = Connection::State::Lingering;
    c.deadline = Clock::now() + limits.linger;
    ::shutdown(c.fd.get(), SHUT_WR);
    rewatch(c);
  }

  void respond(Connection& c, Response response, bool close_after) {
    c.state = Connection::State::Writing;
    c.close_after_write = close_after;
    c.out.push(format_head(response, c.keep_alive && !close_after));
    if (!c.head_only) {
      c.out.push(std::move(response.body));
      for (auto& piece : response.pieces) c.out.push(std::move(piece));
    }
    c.deadline = Clock::now() + limits.write_stall;
    flush(c);
  }

  void start_stream(Connection& c, const HandlerOutcome& outcome) {
    c.state = Connection::State::Streaming;
    c.stream_next = outcome.stream_from;
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n";
    for (const auto& [name, value] : outcome.response.headers) {
      head += name;
      head += ": ";
      head += value;
      head += "\r\n";
    }
    // The stream ends only with the connection; a client reconnects after a second.
    head += "Connection: close\r\n\r\nretry: 1000\n\n: connected\n\n";
    c.out.push(std::move(head));
    c.next_comment = Clock::now() + limits.stream_keep_alive;
    pump(c);
  }

  // Moves the events the stream has not had yet into its buffer, as far as the buffer allows.
  void pump(Connection& c) {
    const uint64_t key = c.key;
    if (c.pending_out() == 0 && c.stream_next >= events.next_id() && Clock::now() >= c.next_comment)
      c.out.push(std::string(": keep-alive\n\n"));
    // Refill and send until the socket takes no more or the stream has had every event.
    for (;;) {
      if (c.pending_out() < kStreamBuffer && c.stream_next < events.next_id()) {
        EventLog::Batch batch = events.read_from(c.stream_next, kStreamBuffer);
        c.out.push(std::move(batch.text));
        c.stream_next = batch.next;
      }
      if (c.pending_out() == 0) return;
      c.next_comment = Clock::now() + limits.stream_keep_alive;
      if (!flush(c) || !table.contains(key)) return;
      if (c.pending_out() > 0) return;  // the socket is full; EPOLLOUT brings us back
    }
  }

  // Runs the head check of the request in `parsed` once; false when it was refused.
  bool head_allowed(Connection& c, const ParseOutcome& parsed) {
    if (c.head_checked) return true;
    c.head_checked = true;
    HeadVerdict verdict;
    try {
      verdict = check_head(parsed.request);
    } catch (const std::exception& e) {
      log::warn(kLogTarget, std::string("a request's head check failed: ") + e.what());
      verdict.refusal = Response{500, {{"Content-Type", "text/plain"}}, "internal error\n"};
    }
    if (verdict.refusal) {
      refuse(c, std::move(*verdict.refusal));
      return false;
    }
    if (verdict.authorised) {
      table.prove(c);
      c.deadline = c.reading_since + limits.request_deadline;
    }
    return true;
  }

  void parse(Connection& c) {
    ParseOutcome parsed = parse_request(c.in, limits.request);
    switch (parsed.kind) {
      case ParseOutcome::Kind::Incomplete:
        return;
      case ParseOutcome::Kind::HeadComplete:
        if (!head_allowed(c, parsed)) return;
        if (parsed.request.expects_continue && !c.continue_sent) {
          c.continue_sent = true;
          c.out.push(std::string("HTTP/1.1 100 Continue\r\n\r\n"));
          flush(c);
        }
        return;
      case ParseOutcome::Kind::Bad:
        refuse(c, Response{parsed.status, {{"Content-Type", "text/plain"}}, parsed.reason + "\n"});
        return;
      case ParseOutcome::Kind::Complete:
        if (!head_allowed(c, parsed)) return;
        break;
    }
    c.in.erase(0, parsed.consumed);
    c.keep_alive = parsed.request.keep_alive;
    c.head_only = parsed.request.method == "HEAD";
    c.state = Connection::State::Awaiting;
    const uint64_t key = c.key;
    Complete complete = [mailbox = mailbox, key, done = std::make_shared<std::atomic<bool>>(false)](Response r) {
      if (done->exchange(true)) return;
      {
        std::lock_guard<std::mutex> lock(mailbox->mutex);
        if (mailbox->stopping) return;
        mailbox->answers.emplace_back(key, std::move(r));
      }
      mailbox->ring();
    };
    HandlerOutcome outcome;
    try {
      outcome = handler(parsed.request, complete);
    } catch (const std::exception& e) {
      log::warn(kLogTarget, std::string("a request failed: ") + e.what());
      outcome = HandlerOutcome::respond(Response{500, {{"Content-Type", "text/plain"}}, "internal error\n"});
    }
    switch (outcome.kind) {
      case HandlerOutcome::Kind::Respond:
        respond(c, std::move(outcome.response), false);
        return;
      case HandlerOutcome::Kind::Defer:
        // Nothing is read meanwhile; a client that hangs up is still noticed.
        rewatch(c);
        return;
      case HandlerOutcome::Kind::EventStream:
        start_stream(c, outcome);
        return;
    }
  }

  void on_readable(Connection& c) {
    const uint64_t key = c.key;
    char buffer[kReadChunk];
    for (;;) {
      ssize_t n = ::recv(c.fd.get(), buffer, sizeof buffer, 0);
      if (n > 0) {
        // An event stream's client has nothing to say.
        if (c.state == Connection::State::Streaming) continue;
        if (c.discard_input) {
          c.discarded += static_cast<size_t>(n);
          if (c.discarded <= limits.linger_bytes) continue;
          table.close(key);
          return;
        }
        // Anything else is kept for the request being read or the next one.
        c.in.append(buffer, static_cast<size_t>(n));
        if (c.state == Connection::State::Reading && !c.head_checked) {
          // Its head is checked as soon as it is whole, before more of the body is taken.
          parse(c);
          if (!table.contains(key)) return;
          if (c.state != Connection::State::Reading && !c.discard_input) return;
          continue;
        }
        if (c.in.size() > limits.request.max_head_bytes + limits.request.max_body_bytes + 4) break;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      table.close(key);  // end of stream or an error
      return;
    }
    if (c.state == Connection::State::Reading) parse(c);
  }

  void on_event(uint64_t key, uint32_t what) {
    Connection* found = table.find(key);
    if (!found) return;
    Connection& c = *found;
    if (what & (EPOLLERR | EPOLLHUP)) {
      table.close(key);
      return;
    }
    if ((what & EPOLLRDHUP) && c.state == Connection::State::Awaiting) {
      // The client gave up on its answer; the late answer is dropped.
      table.close(key);
      return;
    }
    if (what & EPOLLOUT) {
      if (c.state == Connection::State::Streaming) {
        pump(c);
      } else if (!flush(c)) {
        return;
      }
      if (!table.contains(key)) return;
    }
    if (what & (EPOLLIN | EPOLLRDHUP)) on_readable(c);
  }

  void deliver_mail() {
    uint64_t count = 0;
    while (::read(mailbox->wake.get(), &count, sizeof count) > 0) {
    }
    std::vector<std::pair<uint64_t, Response>> answers;
    bool published = false;
    {
      std::lock_guard<std::mutex> lock(mailbox->mutex);
      answers.swap(mailbox->answers);
      published = std::exchange(mailbox->events_published, false);
    }
    for (auto& [key, response] : answers) {
      Connection* c = table.find(key);
      if (!c || c->state != Connection::State::Awaiting) continue;
      respond(*c, std::move(response), false);
    }
    if (published) pump_streams();
  }

  void pump_streams() {
    std::vector<uint64_t> keys;
    table.for_each([&](const Connection& c) {
      if (c.state == Connection::State::Streaming) keys.push_back(c.key);
    });
    for (uint64_t key : keys) {
      if (Connection* c = table.find(key)) pump(*c);
    }
  }

  void check_deadlines() {
    const auto now = Clock::now();
    std::vector<uint64_t> expired;
    bool quiet_stream = false;
    table.for_each([&](const Connection& c) {
      if ((c.state == Connection::State::Reading || c.state == Connection::State::Writing ||
           c.state == Connection::State::Lingering) &&
          now >= c.deadline)
        expired.push_back(c.key);
      if (c.state == Connection::State::Streaming && now >= c.next_comment) quiet_stream = true;
    });
    for (uint64_t key : expired) {
      Connection* c = table.find(key);
      if (!c) continue;
      if (c->state == Connection::State::Reading && !c->in.empty()) {
        // A request that did not arrive in time. The answer is sent as far as the socket takes
        // it at once; the connection is closed either way.
        static const std::string kTimeout =
            format_response(Response{408, {{"Content-Type", "text/plain"}}, "request timed out\n"}, false);
        ssize_t n = ::send(c->fd.get(), kTimeout.data(), kTimeout.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        (void)n;
      }
      table.close(key);
    }
    if (quiet_stream) pump_streams();
  }
};

HttpServer::HttpServer(HeadCheck check_head, Handler handler, EventLog& events, ServerLimits limits)
    : impl_(std::make_unique<Impl>(std::move(check_head), std::move(handler), events, limits)) {
  std::weak_ptr<Mailbox> mailbox = impl_->mailbox;
  events.set_on_publish([mailbox] {
    auto box = mailbox.lock();
    if (!box) return;
    {
      std::lock_guard<std::mutex> lock(box->mutex);
      if (box->events_published) return;  // the loop has not taken the last one yet
      box->events_published = true;
    }
    box->ring();
  });
}

HttpServer::~HttpServer() { impl_->events.set_on_publish(nullptr); }

Result<int> HttpServer::bind(int port) {
  if (!impl_->epoll || !impl_->mailbox->wake) return err(sys_error("cannot set up the server's event loop"));
  Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket) return err(sys_error("cannot open a socket"));
  int one = 1;
  ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(socket.get(), SOMAXCONN) != 0)
    return err("cannot listen on 127.0.0.1" + (port ? ":" + std::to_string(port) : std::string()) + ": " +
               std::strerror(errno));
  socklen_t len = sizeof addr;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return err(sys_error("cannot read the listening port"));
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kListenerKey;
  if (::epoll_ctl(impl_->epoll.get(), EPOLL_CTL_ADD, socket.get(), &ev) != 0)
    return err(sys_error("cannot watch the listening socket"));
  ev.data.u64 = kWakeKey;
  if (::epoll_ctl(impl_->epoll.get(), EPOLL_CTL_ADD, impl_->mailbox->wake.get(), &ev) != 0)
    return err(sys_error("cannot watch the wake-up descriptor"));
  impl_->listener = std::move(socket);
  return static_cast<int>(ntohs(addr.sin_port));
}

void HttpServer::serve() {
  Impl& s = *impl_;
  std::vector<epoll_event> ready(256);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(s.mailbox->mutex);
      if (s.mailbox->stopping) break;
    }
    // Deadlines are checked at least four times a second.
    int n = ::epoll_wait(s.epoll.get(), ready.data(), static_cast<int>(ready.size()), 250);
    if (n < 0 && errno != EINTR) {
      log::warn(kLogTarget, sys_error("the server's event loop failed"));
      break;
    }
    for (int i = 0; i < n; ++i) {
      const uint64_t key = ready[i].data.u64;
      if (key == kListenerKey)
        s.accept_all();
      else if (key == kWakeKey)
        s.deliver_mail();
      else
        s.on_event(key, ready[i].events);
    }
    s.check_deadlines();
  }
  s.table.close_all();
}

void HttpServer::stop() {
  {
    std::lock_guard<std::mutex> lock(impl_->mailbox->mutex);
    impl_->mailbox->stopping = true;
  }
  impl_->mailbox->ring();
}

size_t HttpServer::open_connections() const { return impl_->table.open_count(); }

size_t HttpServer::unproven_connections() const { return impl_->table.unproven_count(); }

}  // namespace quarn::http
