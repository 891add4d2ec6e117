/*
 * Tests the browser host in three layers. The first checks pure pieces: request checks, tokens and
 * cookies, the forms of IPC bodies and SSE frames, OutQueue, run_call, the request parser and
 * EventLog numbering. The second runs a RunningHost in this process, with its server and its main
 * queue each on a thread of their own. Raw socket clients then push it against its limits:
 * connection caps, unproven slots, deadlines, write stalls, refused bodies, large answers and
 * trickling update servers, with the tests polling open_connections and unproven_connections
 * through eventually. The third spawns the built host executable with HOME redirected, reads its
 * address line from standard output and calls it over HTTP.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <regex>
#include <thread>

#include "dispatch.h"
#include "fixtures/qn_double/double.h"
#include "hosts/browser/access.h"
#include "hosts/browser/event_log.h"
#include "hosts/browser/host_calls.h"
#include "hosts/browser/host_server.h"
#include "hosts/browser/http_request.h"
#include "hosts/browser/out_queue.h"
#include "memory_probe.h"
#include "shell/child_process.h"
#include "shell/update/update.h"
#include "store/state_writer.h"
#include "store/store.h"
#include "test_support.h"
#include "update_fixtures.h"

using namespace quarn;
using namespace quarn::http;
using quarn::testing::eventually;

namespace {

// The port check_request is told the server is on. The Host values and cookie name in the cases
// use the same number, and the 41235 variants test a mismatch.
constexpr int kPort = 41234;
// The same length as make_token's output, so the 63-character prefix and the 64 'b' variants test
// that the whole value must match.
const std::string kToken(64, 'a');

// Headers that carry only Host, for the duplicated-Host case below.
RequestHeaders with_host(std::string host) {
  RequestHeaders h;
  h.host = std::move(host);
  return h;
}

}  // namespace

// needs_token false models a page request. Host and Origin are still checked there, as "no host"
// and "foreign origin on the page" show.
TEST(CheckRequest, HostOriginAndToken) {
  struct Case {
    const char* name;
    RequestHeaders headers;
    bool needs_token;
    Verdict expected;
  };
  // An empty optional stands for a header that was not sent, and an empty string for one that was
  // sent empty; "empty token" gives MissingToken.
  auto h = [](std::optional<std::string> host, std::optional<std::string> origin, std::optional<std::string> cookie,
              std::optional<std::string> x_token) {
    RequestHeaders r;
    r.host = std::move(host);
    r.origin = std::move(origin);
    r.cookie = std::move(cookie);
    r.x_token = std::move(x_token);
    return r;
  };
  // The cookie's name carries the port. A valid token under quarn_token_41235 gives MissingToken,
  // not Allowed.
  const std::string cookie = "quarn_token_41234=" + kToken;
  const std::vector<Case> cases = {
      {"page without token", h("127.0.0.1:41234", {}, {}, {}), false, Verdict::Allowed},
      {"localhost host", h("localhost:41234", {}, cookie, {}), true, Verdict::Allowed},
      {"cookie among others", h("127.0.0.1:41234", {}, "a=1; " + cookie + "; b=2", {}), true, Verdict::Allowed},
      {"header token", h("127.0.0.1:41234", {}, {}, kToken), true, Verdict::Allowed},
      {"own origin", h("127.0.0.1:41234", "http://127.0.0.1:41234", cookie, {}), true, Verdict::Allowed},
      {"no token", h("127.0.0.1:41234", {}, {}, {}), true, Verdict::MissingToken},
      {"wrong token", h("127.0.0.1:41234", {}, {}, std::string(64, 'b')), true, Verdict::MissingToken},
      {"token prefix", h("127.0.0.1:41234", {}, {}, kToken.substr(0, 63)), true, Verdict::MissingToken},
      {"empty token", h("127.0.0.1:41234", {}, {}, ""), true, Verdict::MissingToken},
      {"cookie of another port", h("127.0.0.1:41234", {}, "quarn_token_41235=" + kToken, {}), true,
       Verdict::MissingToken},
      {"foreign host", h("evil.example:41234", {}, cookie, {}), true, Verdict::BadHost},
      {"other port", h("127.0.0.1:41235", {}, cookie, {}), true, Verdict::BadHost},
      {"host without port", h("127.0.0.1", {}, cookie, {}), false, Verdict::BadHost},
      {"no host", h({}, {}, cookie, {}), false, Verdict::BadHost},
      {"foreign origin", h("127.0.0.1:41234", "http://evil.example", cookie, {}), true, Verdict::ForeignOrigin},
      {"null origin", h("127.0.0.1:41234", "null", cookie, {}), true, Verdict::ForeignOrigin},
      {"origin of the other name", h("127.0.0.1:41234", "http://localhost:41234", cookie, {}), true,
       Verdict::ForeignOrigin},
      {"https origin", h("127.0.0.1:41234", "https://127.0.0.1:41234", cookie, {}), true, Verdict::ForeignOrigin},
      {"foreign origin on the page", h("127.0.0.1:41234", "http://evil.example", {}, {}), false,
       Verdict::ForeignOrigin},
  };
  // The cases fix the order of the checks. A foreign host with a valid cookie gives BadHost, and a
  // foreign origin with a valid cookie gives ForeignOrigin, so the host and the origin are judged
  // whatever the token is.
  for (const auto& c : cases) EXPECT_EQ(check_request(c.headers, kToken, kPort, c.needs_token), c.expected) << c.name;

  // Host sent twice gives BadHost even though its single value would be allowed.
  RequestHeaders twice = with_host("127.0.0.1:41234");
  twice.duplicated = true;
  EXPECT_EQ(check_request(twice, kToken, kPort, false), Verdict::BadHost);
}

// libsodium requires sodium_init to succeed before its functions are used.
TEST(Token, RandomHexAndItsCookie) {
  ASSERT_GE(sodium_init(), 0);
  std::string a = make_token();
  std::string b = make_token();
  EXPECT_EQ(a.size(), 64u);
  // Lowercase hexadecimal only: 64 characters from 0-9 and a-f.
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_EQ(token_cookie("t0k", 8080), "quarn_token_8080=t0k; Path=/; HttpOnly; SameSite=Strict");
  // Spaces around the names and values are trimmed, and the name must match exactly:
  // quarn_token_80800 does not count as quarn_token_8080, and an entry without '=' gives no value.
  EXPECT_EQ(cookie_value(" x = 1 ;quarn_token_8080=t0k", "quarn_token_8080"), "t0k");
  EXPECT_EQ(cookie_value("quarn_token_80800=t0k", "quarn_token_8080"), std::nullopt);
  EXPECT_EQ(cookie_value("novalue; ;", "novalue"), std::nullopt);
}

TEST(WireForms, IpcBodyAndEventFrame) {
  // Concatenates the pieces, each of which dereferences to a string, to compare the whole body.
  auto joined = [](const std::vector<BodyPiece>& pieces) {
    std::string text;
    for (const auto& piece : pieces) text += *piece;
    return text;
  };
  // The answer's JSON text goes in unparsed, under "value" on success and "error" on failure.
  EXPECT_EQ(joined(ipc_response_body(Answer{true, R"({"a":[1,2]})"})), R"({"ok":true,"value":{"a":[1,2]}})");
  EXPECT_EQ(joined(ipc_response_body(Answer{false, R"("boom")"})), R"({"ok":false,"error":"boom"})");
  // The answer's text itself is one of the pieces: handed over, not copied.
  std::string large(1 << 20, 'x');
  // Records the buffer's address before the move, so the next check can compare pointers.
  const char* text = large.data();
  auto pieces = ipc_response_body(Answer{true, std::move(large)});
  // Three pieces: the wrapper's head, the answer text and the closing brace. The middle one points
  // at the very buffer that was moved in.
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[1]->data(), text);
  // Raw newlines in the payload become spaces, so the data stays on one line: "{\n  \"t\"" turns
  // into "{   \"t\"", while the escaped \n inside the string is kept. The event name is escaped as
  // a JSON string.
  EXPECT_EQ(sse_frame(7, "agent://x\"y", "{\n  \"t\": \"a\\nb\"\n}"),
            "id: 7\ndata: {\"event\":\"agent://x\\\"y\",\"payload\":{   \"t\": \"a\\nb\" }}\n\n");
  // An empty payload is sent as null.
  EXPECT_EQ(sse_frame(8, "shell://focus", ""), "id: 8\ndata: {\"event\":\"shell://focus\",\"payload\":null}\n\n");
}

TEST(OutQueue, PartialSendsDeliverEveryPieceOnceAndInOrder) {
  // Pieces whose bytes tell their place, so a byte sent twice, skipped or out of order shows.
  auto piece_of = [](size_t size, int seed) {
    std::string text(size, '\0');
    // Each byte depends on the piece's seed and its offset and lies between '!' and 'z'. For
    // example, seed 1 at offset 0 gives '!' + 31, which is '@'.
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('!' + (seed * 31 + i) % 90);
    return text;
  };
  struct Case {
    const char* name;
    std::vector<size_t> sizes;
    size_t read_size;  // how much the reader takes each time the sender stops
  };
  // Sizes cycle from 1 to 7. The 300 pieces make 42 × 28 + 21 = 1197 bytes.
  std::vector<size_t> many_small;
  for (int i = 0; i < 300; ++i) many_small.push_back(1 + i % 7);
  const std::vector<Case> cases = {
      {"a head, an empty piece, a large answer and its end", {120, 0, 3u << 20, 1}, 997},
      {"more pieces than one send carries", many_small, 13},
      {"several large pieces read a byte short of a page", {70000, 1, 250000, 4096, 90001}, 4095},
  };
  struct SocketPair {
    int fds[2] = {-1, -1};
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
    ~SocketPair() {
      for (int fd : fds)
        if (fd >= 0) ::close(fd);
    }
  };
  for (const auto& c : cases) {
    SocketPair pair;
    const int* fds = pair.fds;
    ASSERT_GE(fds[0], 0);
    // A send buffer of about a page makes send_some fill the socket quickly and stop partway
    // through a piece, so the queue has to resume inside pieces.
    int small = 4096;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    OutQueue queue;
    std::string expected;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      std::string text = piece_of(c.sizes[i], static_cast<int>(i));
      expected += text;
      // Texts and shared pieces alike.
      if (i % 2 == 0)
        queue.push(std::move(text));
      else
        queue.push(std::make_shared<const std::string>(std::move(text)));
    }
    // pending counts bytes, not pieces, so the empty piece adds nothing.
    ASSERT_EQ(queue.pending(), expected.size()) << c.name;
    std::string received;
    std::vector<char> buffer(c.read_size);
    while (received.size() < expected.size()) {
      const size_t before = queue.pending();
      // send_some is not called on an empty queue; the loop only drains the reader then.
      ssize_t sent = before > 0 ? queue.send_some(fds[0]) : 0;
      // A full socket buffer gives EAGAIN or EWOULDBLOCK. Any other error fails the case.
      if (sent < 0) {
        ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << c.name << ": " << std::strerror(errno);
      }
      if (sent > 0) {
        // Each successful send takes exactly its byte count off pending.
        ASSERT_EQ(queue.pending(), before - static_cast<size_t>(sent)) << c.name;
      }
      // MSG_DONTWAIT keeps the reader from blocking, so the sender and the reader alternate on one
      // thread.
      ssize_t got = ::recv(fds[1], buffer.data(), buffer.size(), MSG_DONTWAIT);
      // If neither side moved, the loop would spin for ever, so this stops it with the byte count
      // reached.
      ASSERT_TRUE(sent > 0 || got > 0) << c.name << ": neither side moved after " << received.size() << " bytes";
      if (got > 0) received.append(buffer.data(), static_cast<size_t>(got));
    }
    EXPECT_EQ(queue.pending(), 0u) << c.name;
    // Compared with == rather than EXPECT_EQ, so that a failure does not print megabytes.
    EXPECT_TRUE(received == expected) << c.name << ": the bytes differ from the pieces";
  }
}

TEST(RunCall, ShellFacilitiesAndUnknownNames) {
  quarn::testing::TempDir tmp;
  quarn::testing::TestShell shell(tmp.path());
  // Answers for shell:pick_folder, taken in order. nullopt stands for a cancelled picker.
  PickerQueue picker;
  picker.push(std::string("/home/a/dev"));
  picker.push(std::nullopt);

  auto run = [&](const std::string& name, const std::string& args) {
    std::optional<Answer> answer;
    run_call(shell.ctx, picker, Call{name, json::parse(args), [&](Answer a) { answer = std::move(a); }});
    // run_call may answer on the main queue, so the queue is run until the answer arrives.
    EXPECT_TRUE(shell.main.run_until([&] { return answer.has_value(); })) << name;
    return answer.value_or(Answer{false, "\"unanswered\""});
  };

  struct Case {
    std::string name;
    bool ok;
    std::string json;
  };
  const std::vector<Case> cases = {
      {"shell:pick_folder", true, R"("/home/a/dev")"},
      {"shell:pick_folder", true, "null"},  // a queued cancel
      {"shell:pick_folder", true, "null"},  // an empty queue
      {"shell:restart", true, "null"},
      {"shell:start_dragging", true, "null"},
      {"shell:unknown", false, R"("command shell:unknown not found")"},
      {"no_such_command", false, R"("command no_such_command not found")"},
  };
  for (const auto& c : cases) {
    // Every case gets the same arguments; only pick_folder reads them.
    Answer a = run(c.name, R"({"defaultPath":null})");
    EXPECT_EQ(a.ok, c.ok) << c.name;
    EXPECT_EQ(a.json, c.json) << c.name;
  }
  // A known command reaches the dispatcher (get_home_dir answers a text).
  Answer home = run("get_home_dir", "{}");
  EXPECT_TRUE(home.ok);
  EXPECT_TRUE(json::parse(home.json).is_string());
}

// ---- HTTP client helpers over plain sockets --------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A blocking loopback client. buffer_ keeps bytes read past one response, so pipelined responses
// can be taken one at a time.
class Socket {
 public:
  // `receive_buffer`: when not 0, the socket's receive buffer in bytes, set before it connects.
  explicit Socket(int port, int receive_buffer = 0) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // When connect fails, connected_ is false, but fd_ is kept and the other methods still use it.
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool connected() const { return connected_; }
  bool send_all(std::string_view bytes) {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL makes a closed peer give an error instead of raising SIGPIPE. Any error or
      // zero-byte send gives false.
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // Reads what arrives within `timeout`; false at end of stream or on an error.
  bool read_some(std::string& into, std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    // A time-out, or an error from poll, counts as "still open": true is returned and nothing is
    // appended.
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return true;
    char buffer[65536];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    // A recv of 0 is an orderly close.
    if (n <= 0) return false;
    into.append(buffer, static_cast<size_t>(n));
    return true;
  }
  // True when the peer closed the connection within `timeout` (anything sent before is kept).
  bool closed_within(std::chrono::milliseconds timeout, std::string* received = nullptr) {
    std::string sink;
    auto until = Clock::now() + timeout;
    while (Clock::now() < until) {
      // Polls in 50 ms steps until the peer closes or the time runs out. Bytes read are appended
      // to received when it is given, and dropped otherwise.
      if (!read_some(received ? *received : sink, 50ms)) return true;
    }
    return false;
  }
  // One whole response with a Content-Length body; empty on time-out or close.
  std::string read_response(std::chrono::milliseconds timeout) {
    auto until = Clock::now() + timeout;
    while (Clock::now() < until) {
      size_t head_end = buffer_.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        size_t length = 0;
        std::string head = buffer_.substr(0, head_end);
        // The head is lowercased so that any spelling of the header name matches. For
        // "Content-Length: 17\r\n", at + 16 points at "17" and stoul stops at the '\r'.
        for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (auto at = head.find("content-length: "); at != std::string::npos) length = std::stoul(head.substr(at + 16));
        // With no Content-Length the length stays 0, so the response is its head alone. Bytes past
        // the response stay in buffer_ for the next call.
        if (buffer_.size() >= head_end + 4 + length) {
          std::string response = buffer_.substr(0, head_end + 4 + length);
          buffer_.erase(0, response.size());
          return response;
        }
      }
      // On close the partial bytes stay in buffer_ and an empty string is returned.
      if (!read_some(buffer_, 20ms)) break;
    }
    return {};
  }
  // Reads into buffer() until it holds `text`; false when it does not within `timeout`.
  bool read_until(std::string_view text, std::chrono::milliseconds timeout) {
    auto until = Clock::now() + timeout;
    // Bytes already in buffer_ count, so text received earlier is found without another read.
    while (buffer_.find(text) == std::string::npos) {
      if (Clock::now() >= until || !read_some(buffer_, 50ms)) return false;
    }
    return true;
  }
  std::string& buffer() { return buffer_; }
  int fd() const { return fd_; }

 private:
  int fd_;
  bool connected_ = false;
  std::string buffer_;
};

// The token goes in X-Token. keep_alive false adds Connection: close.
std::string ipc_request(int port, const std::string& token, const std::string& body, bool keep_alive = true) {
  return "POST /ipc HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Token: " + token +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         (keep_alive ? "" : "\r\nConnection: close") + "\r\n\r\n" + body;
}

// When given, last_event_id asks the server to resume after that id.
std::string events_request(int port, const std::string& token, std::optional<uint64_t> last_event_id = {}) {
  return "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Token: " + token +
         (last_event_id ? "\r\nLast-Event-ID: " + std::to_string(*last_event_id) : "") + "\r\n\r\n";
}

// Empty when the text has no end of head.
std::string body_of(const std::string& response) {
  size_t at = response.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : response.substr(at + 4);
}

// The SSE messages in `text`: each one's id and its data line.
struct Message {
  uint64_t id = 0;
  std::string data;
};
// Splits the text into blocks ending in a blank line and ignores an unfinished tail. Blocks
// without an id line, such as the ": connected" comment, are skipped, and when a block has several
// data lines the last one wins.
std::vector<Message> messages_in(std::string_view text) {
  std::vector<Message> out;
  size_t at = 0;
  while (true) {
    size_t end = text.find("\n\n", at);
    if (end == std::string_view::npos) break;
    std::string_view block = text.substr(at, end - at);
    at = end + 2;
    Message m;
    bool has_id = false;
    while (!block.empty()) {
      std::string_view line = block.substr(0, block.find('\n'));
      // min keeps a final line that has no newline from removing past the end.
      block.remove_prefix(std::min(block.size(), line.size() + 1));
      if (line.rfind("id: ", 0) == 0) {
        m.id = std::stoull(std::string(line.substr(4)));
        has_id = true;
      } else if (line.rfind("data: ", 0) == 0) {
        m.data = std::string(line.substr(6));
      }
    }
    if (has_id) out.push_back(std::move(m));
  }
  return out;
}

// A browser host on the test's own shell, with its main queue run by a thread of its own.
struct RunningHost {
  quarn::testing::TempDir tmp;
  quarn::testing::TestShell shell{tmp.path()};
  EventLog events;
  std::unique_ptr<HostServer> server;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::thread main_thread;
  std::thread server_thread;

  // The members are built in declaration order, so tmp, shell and events exist before the server
  // that uses them.
  explicit RunningHost(ServerLimits limits = {}, EventLog::Limits log_limits = {}) : events(log_limits) {
    HostOptions options;
    options.limits = limits;
    options.find_file = [](std::string_view path) -> std::optional<ServedFile> {
      if (path == "/index.html") return ServedFile{"<!doctype html><p>page</p>", "text/html"};
      return std::nullopt;
    };
    options.page_policy = "default-src 'self'";
    server = std::make_unique<HostServer>(shell.ctx, events, options);
    // Binds before either thread starts, so port is known to the test. A failed bind leaves port
    // at 0.
    auto bound = server->bind();
    EXPECT_TRUE(bound.ok());
    port = bound.ok() ? *bound : 0;
    // Runs the shell's main queue until stopping is set, or for at most 600000 ms.
    main_thread = std::thread([this] { shell.main.run_until([this] { return stopping.load(); }, 600000); });
    server_thread = std::thread([this] { server->serve(); });
  }
  // Stops and joins the server first, so nothing more reaches the main queue. Then stopping is set
  // and an empty task is posted to wake run_until, so it checks its predicate again and returns.
  ~RunningHost() {
    server->stop();
    server_thread.join();
    stopping = true;
    shell.main.post([] {});
    main_thread.join();
  }
  const std::string& token() const { return server->token(); }
};

}  // namespace

TEST(ParseRequest, HeadsBodiesAndRefusals) {
  struct Case {
    const char* name;
    std::string bytes;
    ParseOutcome::Kind kind;
    int status;  // for Bad
  };
  using K = ParseOutcome::Kind;
  // A single header of 70000 characters, with the head complete; the next case sends a head that
  // never ends.
  const std::string big_head = "GET / HTTP/1.1\r\nX-Big: " + std::string(70000, 'a') + "\r\n\r\n";
  const std::vector<Case> cases = {
      {"whole GET", "GET /a HTTP/1.1\r\nHost: h\r\n\r\n", K::Complete, 0},
      {"head still coming", "GET /a HTTP/1.1\r\nHost: h\r\n", K::Incomplete, 0},
      {"body still coming", "POST /ipc HTTP/1.1\r\nContent-Length: 5\r\n\r\nab", K::HeadComplete, 0},
      {"whole POST", "POST /ipc HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", K::Complete, 0},
      {"no version", "GET /\r\n\r\n", K::Bad, 400},
      {"unknown version", "GET / HTTP/2.0\r\n\r\n", K::Bad, 505},
      {"absolute target", "GET http://x/ HTTP/1.1\r\n\r\n", K::Bad, 400},
      {"encoded NUL in the path", "GET /a%00b HTTP/1.1\r\n\r\n", K::Bad, 400},
      {"broken escape", "GET /a%zz HTTP/1.1\r\n\r\n", K::Bad, 400},
      {"header without colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", K::Bad, 400},
      {"folded header", "GET / HTTP/1.1\r\nHost: a\r\n b\r\n\r\n", K::Bad, 400},
      {"chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", K::Bad, 501},
      {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx", K::Bad, 400},
      {"signed length", "POST / HTTP/1.1\r\nContent-Length: +1\r\n\r\nx", K::Bad, 400},
      {"body too large", "POST / HTTP/1.1\r\nContent-Length: 999999999999\r\n\r\n", K::Bad, 413},
      {"head too large", big_head, K::Bad, 431},
      {"endless head", "GET / HTTP/1.1\r\nX: " + std::string(70000, 'a'), K::Bad, 431},
  };
  for (const auto& c : cases) {
    // Default limits throughout. The status matters only for Bad outcomes.
    ParseOutcome out = parse_request(c.bytes, RequestLimits{});
    EXPECT_EQ(out.kind, c.kind) << c.name;
    if (c.kind == K::Bad) {
      EXPECT_EQ(out.status, c.status) << c.name;
    }
  }

  // An HTTP/1.0 request with Connection: keep-alive, followed by the start of a second request.
  // The path is percent-decoded. In the query, '+' means space and %2B means a plus sign, and a
  // key without '=' has an empty value. The header name "HOST" matches "host" and its value is
  // trimmed.
  const std::string pipelined =
      "GET /x%20y?token=a%2Bb&q=1+2&flag HTTP/1.0\r\nHOST:  h:1 \r\nConnection: keep-alive\r\n\r\nGET / HTTP/1.1\r\n";
  ParseOutcome out = parse_request(pipelined, RequestLimits{});
  ASSERT_EQ(out.kind, K::Complete);
  EXPECT_EQ(out.request.path, "/x y");
  EXPECT_EQ(out.request.query_value("token"), "a+b");
  EXPECT_EQ(out.request.query_value("q"), "1 2");
  EXPECT_EQ(out.request.query_value("flag"), "");
  EXPECT_EQ(out.request.header("host"), "h:1");
  EXPECT_TRUE(out.request.keep_alive);
  // consumed covers the first request only, so the pipelined remainder is left for the next parse.
  EXPECT_EQ(pipelined.substr(out.consumed), "GET / HTTP/1.1\r\n");

  struct KeepAlive {
    std::string head;
    bool keep_alive;
  };
  // Defaults: HTTP/1.1 keeps the connection unless Connection: close is sent, and HTTP/1.0 closes
  // it.
  for (const auto& k : std::vector<KeepAlive>{{"GET / HTTP/1.1\r\n\r\n", true},
                                              {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", false},
                                              {"GET / HTTP/1.0\r\n\r\n", false}})
    EXPECT_EQ(parse_request(k.head, RequestLimits{}).request.keep_alive, k.keep_alive) << k.head;

  // The body is missing but Expect: 100-continue is set, so the outcome is HeadComplete with
  // expects_continue.
  ParseOutcome expect = parse_request("POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n", {});
  EXPECT_EQ(expect.kind, K::HeadComplete);
  EXPECT_TRUE(expect.request.expects_continue);
}

TEST(EventLog, NumberedReplayAndGaps) {
  // A log that holds at most 4 events, with a 1 MiB byte limit.
  EventLog log(EventLog::Limits{4, 1 << 20});
  // With nothing published, a reader with no Last-Event-ID starts at id 1, the next to be
  // published.
  EXPECT_EQ(log.start_for(std::nullopt), 1u);
  // publish returns the id it gave, counting from 1.
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(log.publish("e", std::to_string(i)), static_cast<uint64_t>(i));

  // Events 1 and 2 fell out of the buffer: a reader from 1 gets the gap, then 3 to 6.
  EventLog::Batch all = log.read_from(1, 1 << 20);
  auto messages = messages_in(all.text);
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(messages[0].id, 2u);
  EXPECT_EQ(messages[0].data, R"({"event":"quarn://gap","payload":{"from":1,"to":2}})");
  EXPECT_EQ(messages[1].id, 3u);
  EXPECT_EQ(messages[1].data, R"({"event":"e","payload":3})");
  EXPECT_EQ(messages[4].id, 6u);
  EXPECT_EQ(all.next, 7u);

  // A small budget still moves on by one message at least.
  EventLog::Batch one = log.read_from(5, 1);
  EXPECT_EQ(messages_in(one.text).size(), 1u);
  EXPECT_EQ(one.next, 6u);
  // Reading from the next id to be published gives an empty text.
  EXPECT_EQ(log.read_from(7, 1 << 20).text, "");

  struct Start {
    std::optional<std::string_view> last_event_id;
    uint64_t start;
  };
  // No id gives 7, the next new event, and "4" gives 5. "0" gives 1, so the gap is reported. "99"
  // is past the log, and "x" cannot be parsed, so both give 3, the oldest event kept.
  for (const auto& s : std::vector<Start>{{std::nullopt, 7}, {"4", 5}, {"6", 7}, {"0", 1}, {"99", 3}, {"x", 3}})
    EXPECT_EQ(log.start_for(s.last_event_id), s.start) << s.last_event_id.value_or("none");
}

TEST(HostServer, ServesThePageTheTokenAndCallsWithoutHoldingAThread) {
  RunningHost host;
  const std::string host_header = "Host: 127.0.0.1:" + std::to_string(host.port) + "\r\n";

  Socket page(host.port);
  // A token in the query is answered with a 303 and a Set-Cookie for this port. The following page
  // request on the same connection needs no token.
  page.send_all("GET /?token=" + host.token() + " HTTP/1.1\r\n" + host_header + "\r\n");
  std::string redirect = page.read_response(5s);
  EXPECT_EQ(redirect.rfind("HTTP/1.1 303 ", 0), 0u) << redirect;
  EXPECT_NE(redirect.find("Set-Cookie: quarn_token_" + std::to_string(host.port) + "=" + host.token()),
            std::string::npos);
  page.send_all("GET /board HTTP/1.1\r\n" + host_header + "\r\n");
  std::string index = page.read_response(5s);
  EXPECT_EQ(body_of(index), "<!doctype html><p>page</p>");
  // The page is served with the page_policy given in HostOptions as its Content-Security-Policy.
  EXPECT_NE(index.find("Content-Security-Policy: default-src 'self'"), std::string::npos);

  struct Case {
    const char* name;
    std::string request;
    std::string status_line;
  };
  // Each refused case is sent on a connection of its own, so one case's closing does not affect
  // the next.
  const std::vector<Case> refused = {
      {"no token", "POST /ipc HTTP/1.1\r\n" + host_header + "Content-Length: 2\r\n\r\n{}", "HTTP/1.1 403 "},
      {"foreign host", "POST /ipc HTTP/1.1\r\nHost: evil.example\r\nX-Token: " + host.token() + "\r\n\r\n",
       "HTTP/1.1 403 "},
      {"wrong page token", "GET /?token=" + std::string(64, 'b') + " HTTP/1.1\r\n" + host_header + "\r\n",
       "HTTP/1.1 403 "},
      {"not a call", ipc_request(host.port, host.token(), "[1]"), "HTTP/1.1 400 "},
      {"events by POST", "POST /events HTTP/1.1\r\n" + host_header + "X-Token: " + host.token() + "\r\n\r\n",
       "HTTP/1.1 405 "},
      {"missing file", "GET /assets/none.js HTTP/1.1\r\n" + host_header + "\r\n", "HTTP/1.1 404 "},
  };
  for (const auto& c : refused) {
    Socket s(host.port);
    s.send_all(c.request);
    EXPECT_EQ(s.read_response(5s).rfind(c.status_line, 0), 0u) << c.name;
  }

  // Calls keep the connection; a pipelined second call is answered after the first.
  Socket calls(host.port);
  // Two calls in one send. Their answers come back in request order on the same connection.
  calls.send_all(ipc_request(host.port, host.token(), R"({"cmd":"get_home_dir","args":{}})") +
                 ipc_request(host.port, host.token(), R"({"cmd":"no_such_command","args":{}})"));
  EXPECT_EQ(json::parse(body_of(calls.read_response(5s)))["ok"], true);
  EXPECT_EQ(body_of(calls.read_response(5s)), R"({"ok":false,"error":"command no_such_command not found"})");

  // Hostile bodies through the host: nesting past the limit is refused before any command runs,
  // nesting at the limit reaches the command, and a byte-order mark is no white space.
  {
    // n opening brackets followed by n closing ones. The object around args and args itself add
    // their own levels, so 126 arrays pass and 128 are refused.
    auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    struct Hostile {
      const char* name;
      std::string body;
      std::string status_line;
      std::string answer_part;
    };
    const std::vector<Hostile> hostile = {
        {"100,000 levels", R"({"cmd":"get_home_dir","args":{"x":)" + nested(100000) + "}}", "HTTP/1.1 400 ", "nesting"},
        {"one past the limit", R"({"cmd":"get_home_dir","args":{"x":)" + nested(128) + "}}", "HTTP/1.1 400 ",
         "nesting"},
        {"at the limit", R"({"cmd":"get_home_dir","args":{"x":)" + nested(126) + "}}", "HTTP/1.1 200 ", R"("ok":true)"},
        {"byte-order mark",
         "\xEF\xBB\xBF"
         R"({"cmd":"get_home_dir","args":{}})",
         "HTTP/1.1 400 ", ""},
    };
    // Each hostile body gets a connection of its own and 10 s, since the 100,000-level body is
    // large.
    for (const auto& c : hostile) {
      Socket s(host.port);
      s.send_all(ipc_request(host.port, host.token(), c.body));
      std::string response = s.read_response(10s);
      EXPECT_EQ(response.rfind(c.status_line, 0), 0u) << c.name << ": " << response.substr(0, 200);
      EXPECT_NE(body_of(response).find(c.answer_part), std::string::npos)
          << c.name << ": [" << body_of(response).substr(0, 300) << "]";
    }
  }

  // A call whose client hangs up before the answer: the late answer is dropped, nothing else.
  {
    // The page and the calls are open; the sockets above are closed once the server has seen so.
    ASSERT_TRUE(eventually([&] { return host.server->open_connections() == 2; }));
    // The posted task blocks the main thread until release is set, so the call on gone cannot be
    // answered before its client hangs up.
    std::promise<void> release;
    auto released = release.get_future().share();
    host.shell.ctx.post_main([released] { released.wait(); });
    Socket gone(host.port);
    // The request comes before the hang-up in the stream, so it is read (and waits for the main
    // thread) before the hang-up is seen.
    gone.send_all(ipc_request(host.port, host.token(), R"({"cmd":"get_home_dir","args":{}})"));
    ::shutdown(gone.fd(), SHUT_RDWR);
    // The server drops the hung-up connection while its call is still waiting on the main thread.
    EXPECT_TRUE(eventually([&] { return host.server->open_connections() == 2; }));
    // Releasing the main thread lets the late answer arrive for a connection that is gone. The
    // next call on calls shows that the server still works.
    release.set_value();
  }
  calls.send_all(ipc_request(host.port, host.token(), R"({"cmd":"get_home_dir","args":{}})"));
  EXPECT_EQ(json::parse(body_of(calls.read_response(5s)))["ok"], true);
}

TEST(HostServer, SlowClientsAndOpenStreamsLeaveCallsAnswered) {
  ServerLimits limits;
  // Far longer than a call takes, so the slow heads are still open while the calls are answered.
  limits.unproven_head_deadline = 8s;
  RunningHost host(limits);

  // 100 connections that send their heads a byte at a time.
  std::vector<std::unique_ptr<Socket>> slow;
  // Each connection sends one byte of a head and stays unproven.
  for (int i = 0; i < 100; ++i) {
    slow.push_back(std::make_unique<Socket>(host.port));
    ASSERT_TRUE(slow.back()->connected());
    slow.back()->send_all("G");
  }
  // 100 event streams that are open and read nothing.
  std::vector<std::unique_ptr<Socket>> streams;
  for (int i = 0; i < 100; ++i) {
    streams.push_back(std::make_unique<Socket>(host.port));
    streams.back()->send_all(events_request(host.port, host.token()));
  }
  for (auto& s : streams) {
    // The stream's ": connected" comment follows the 200 head, so both are in the buffer.
    ASSERT_TRUE(s->read_until(": connected", 30s));
    ASSERT_NE(s->buffer().find("HTTP/1.1 200 OK"), std::string::npos);
  }
  // 200 connections: 100 slow ones and 100 streams.
  ASSERT_TRUE(eventually([&] { return host.server->open_connections() == 200; }));

  for (int round = 0; round < 2; ++round) {
    // One more byte per round keeps each head incomplete.
    for (auto& s : slow) s->send_all("E");
    Socket call(host.port);
    call.send_all(ipc_request(host.port, host.token(), R"({"cmd":"get_home_dir","args":{}})"));
    std::string answer = call.read_response(30s);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK", 0), 0u) << "round " << round;
    // Answered while every slow connection is still held.
    EXPECT_GE(host.server->open_connections(), 200u) << "round " << round;
  }

  // Their deadline passes: every slow connection is answered 408 and closed; the streams stay.
  for (auto& s : slow) {
    std::string received;
    EXPECT_TRUE(s->closed_within(60s, &received));
    EXPECT_EQ(received.rfind("HTTP/1.1 408 ", 0), 0u);
  }
  // The last call's connection is closed by the client; the server counts it until it reads the
  // hang-up.
  EXPECT_TRUE(eventually([&] { return host.server->open_connections() == 100; }));
  // A single event published after all this still reaches every stream that was left unread.
  host.events.publish("agent://agent-0", R"("after")");
  for (auto& s : streams) {
    s->read_until("after", 30s);
    EXPECT_NE(s->buffer().find(R"({"event":"agent://agent-0","payload":"after"})"), std::string::npos);
  }
}

TEST(HostServer, ConnectionsBeyondTheCapAreRefusedAtOnce) {
  ServerLimits limits;
  // A cap of 3 connections, filled below by event streams.
  limits.max_connections = 3;
  RunningHost host(limits);
  // Three connections that showed the token: open event streams.
  std::vector<std::unique_ptr<Socket>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<Socket>(host.port));
    held.back()->send_all(events_request(host.port, host.token()));
    ASSERT_TRUE(held.back()->read_until(": connected", 30s));
  }
  ASSERT_EQ(host.server->open_connections(), 3u);

  // Refused, not kept waiting: closed while the three are still open.
  Socket excess(host.port);
  std::string received;
  EXPECT_TRUE(excess.closed_within(30s, &received));
  EXPECT_TRUE(received.empty() || received.rfind("HTTP/1.1 503 ", 0) == 0) << received;
  EXPECT_EQ(host.server->open_connections(), 3u);

  // Once one of the three goes, a call gets through again.
  held.pop_back();
  ASSERT_TRUE(eventually([&] { return host.server->open_connections() == 2; }));
  Socket call(host.port);
  call.send_all(ipc_request(host.port, host.token(), R"({"cmd":"get_home_dir","args":{}})"));
  EXPECT_EQ(call.read_response(30s).rfind("HTTP/1.1 200 OK", 0), 0u);
}

TEST(HostServer, AConnectionWithoutTheTokenTakesThePlaceOfTheOldestOne) {
  ServerLimits limits;
  limits.max_unproven = 2;
  limits.unproven_head_deadline = 600s;
  limits.request_deadline = 600s;
  RunningHost host(limits);
  // Each sends one byte of a head, which fills max_unproven.
  Socket oldest(host.port), older(host.port);
  oldest.send_all("G");
  older.send_all("G");
  ASSERT_TRUE(eventually([&] { return host.server->unproven_connections() == 2; }));
  // One that has shown the token takes no unproven slot.
  Socket proven(host.port);
  proven.send_all(ipc_request(host.port, host.token(), R"({"cmd":"get_home_dir","args":{}})"));
  ASSERT_EQ(proven.read_response(30s).rfind("HTTP/1.1 200 OK", 0), 0u);

  // A third unproven connection: the oldest is closed to make room.
  Socket newest(host.port);
  newest.send_all("G");
  EXPECT_TRUE(oldest.closed_within(30s));
  // Three connections: older, newest and proven.
  ASSERT_TRUE(eventually([&] { return host.server->open_connections() == 3; }));
  EXPECT_EQ(host.server->unproven_connections(), 2u);
  // The other two, and the proven one, are served as before.
  for (Socket* s : {&older, &newest}) {
    // "ET / ..." completes the "G" sent earlier, so the page request needs no token and is
    // answered 200.
    s->send_all("ET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.port) + "\r\n\r\n");
    EXPECT_EQ(s->read_response(30s).rfind("HTTP/1.1 200 OK", 0), 0u);
  }
  proven.send_all(ipc_request(host.port, host.token(), R"({"cmd":"get_home_dir","args":{}})"));
  EXPECT_EQ(proven.read_response(30s).rfind("HTTP/1.1 200 OK", 0), 0u);
}

TEST(HostServer, AConnectionWithoutTheTokenHasLittleTimeForItsHead) {
  ServerLimits limits;
  // 300 ms for an unproven connection, against 600 s once the token has been shown.
  limits.unproven_head_deadline = 300ms;
  limits.request_deadline = 600s;
  RunningHost host(limits);
  // Idle after an answered call: it has shown the token.
  Socket proven(host.port);
  proven.send_all(ipc_request(host.port, host.token(), R"({"cmd":"get_home_dir","args":{}})"));
  ASSERT_EQ(proven.read_response(30s).rfind("HTTP/1.1 200 OK", 0), 0u);
  // Idle after a page that needs no token, and idle from the start.
  Socket page(host.port), silent(host.port);
  // A page served without a token leaves the connection unproven, so it is closed at the short
  // deadline like silent.
  page.send_all("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.port) + "\r\n\r\n");
  ASSERT_EQ(page.read_response(30s).rfind("HTTP/1.1 200 OK", 0), 0u);
  EXPECT_TRUE(page.closed_within(60s));
  EXPECT_TRUE(silent.closed_within(60s));
  // The proven one is still open and served.
  EXPECT_TRUE(eventually([&] { return host.server->open_connections() == 1; }));
  proven.send_all(ipc_request(host.port, host.token(), R"({"cmd":"get_home_dir","args":{}})"));
  EXPECT_EQ(proven.read_response(30s).rfind("HTTP/1.1 200 OK", 0), 0u);
}

// The id followed by 400 dots, so that 20000 events make about 8 MB with their framing.
std::string payload_of(uint64_t id) { return std::to_string(id) + std::string(400, '.'); }

// Every event id from 1 to `last`, once and in order, either as a message or inside a gap.
void expect_every_event_accounted(const std::vector<Message>& messages, uint64_t last) {
  // Each message must start at expected. A gap covers expected up to its own id, and an event must
  // carry exactly that id. Either way, the next expected id is m.id + 1.
  uint64_t expected = 1;
  for (const auto& m : messages) {
    json data = json::parse(m.data);
    if (data["event"] == kGapEvent) {
      EXPECT_EQ(data["payload"]["from"], expected);
      EXPECT_EQ(data["payload"]["to"], m.id);
    } else {
      EXPECT_EQ(m.id, expected);
      EXPECT_EQ(data["payload"], payload_of(m.id));
    }
    expected = m.id + 1;
  }
  EXPECT_EQ(expected, last + 1);
}

TEST(HostServer, AStalledEventReaderLosesNothing) {
  constexpr uint64_t kEvents = 20000;
  for (bool small_buffer : {false, true}) {
    // With the default buffer everything is replayed; with a small one the reader is told of gaps.
    EventLog::Limits log_limits;
    // 1000 kept events against 20000 published: the stalled reader falls behind the log and must
    // be told of gaps.
    if (small_buffer) log_limits.max_events = 1000;
    RunningHost host(ServerLimits{}, log_limits);
    Socket stalled(host.port);
    stalled.send_all(events_request(host.port, host.token()));
    auto until = Clock::now() + 5s;
    // Waits for ": connected" before publishing. A stream without Last-Event-ID starts at the next
    // new id, so events published earlier would never reach it.
    while (stalled.buffer().find(": connected") == std::string::npos && Clock::now() < until)
      stalled.read_some(stalled.buffer(), 50ms);

    // About 8 MB in all, far more than the sockets' buffers hold, so the stream does stall.
    for (uint64_t i = 1; i <= kEvents; ++i) host.events.publish("agent://agent-0", json(payload_of(i)).dump());

    std::vector<Message> messages;
    until = Clock::now() + 20s;
    while (Clock::now() < until) {
      stalled.read_some(stalled.buffer(), 50ms);
      // Only complete frames are parsed; a partly received frame stays in the buffer for the next
      // read.
      size_t complete = stalled.buffer().rfind("\n\n");
      if (complete == std::string::npos) continue;
      auto batch = messages_in(std::string_view(stalled.buffer()).substr(0, complete + 2));
      stalled.buffer().erase(0, complete + 2);
      messages.insert(messages.end(), batch.begin(), batch.end());
      // Stops as soon as the last id arrives, either as an event or as the end of a gap.
      if (!messages.empty() && messages.back().id == kEvents) break;
    }
    SCOPED_TRACE(small_buffer ? "small buffer" : "default buffer");
    expect_every_event_accounted(messages, kEvents);
    bool had_gap = std::any_of(messages.begin(), messages.end(),
                               [](const Message& m) { return m.data.find(kGapEvent) != std::string::npos; });
    EXPECT_EQ(had_gap, small_buffer);

    // A reconnect with Last-Event-ID gets what came after it.
    Socket again(host.port);
    // Resuming after kEvents - 2 replays the last two events, which even the small log still
    // holds.
    again.send_all(events_request(host.port, host.token(), kEvents - 2));
    until = Clock::now() + 5s;
    std::vector<Message> replayed;
    while (replayed.size() < 2 && Clock::now() < until) {
      again.read_some(again.buffer(), 50ms);
      replayed = messages_in(again.buffer());
    }
    ASSERT_EQ(replayed.size(), 2u);
    EXPECT_EQ(replayed[0].id, kEvents - 1);
    EXPECT_EQ(replayed[1].id, kEvents);
  }
}

namespace {

// Opens a connection to 127.0.0.1:`port` and makes it non-blocking; -1 on failure.
int connect_nonblocking(int port) {
  // Connects while the socket is blocking and only then sets O_NONBLOCK.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

}  // namespace

namespace {

// A host whose store holds a state with an answer of about 12 MB; gives that answer's /ipc body.
std::string serve_a_large_state(RunningHost& host) {
  AppState state;
  // A 12 MiB dev_root, written as state.json and then loaded as the Store that get_app_state
  // answers from.
  state.dev_root = std::string(12u << 20, 'r');
  EXPECT_TRUE(write_atomic(host.tmp.path() / "state.json", state).ok());
  auto store = Store::load(host.tmp.path());
  EXPECT_TRUE(store.ok()) << store.error();
  if (!store.ok()) return {};
  host.shell.ctx.registry.manage<Store>(*store);
  // The exact /ipc body expected for get_app_state, built from the store's encoded state.
  return R"({"ok":true,"value":)" + (*store)->encoded() + "}";
}

}  // namespace

TEST(HostServer, LargeAnswersArriveWholeThroughASlowReader) {
  RunningHost host;
  const std::string expected = serve_a_large_state(host);
  ASSERT_FALSE(expected.empty());

  // A reader with a small receive buffer that takes 1,000 bytes at a time: the server sends each
  // answer in thousands of parts that end anywhere in its pieces. Two requests, the second sent
  // before the first is answered, on one kept-alive connection.
  Socket reader(host.port, 4096);
  ASSERT_TRUE(reader.connected());
  const std::string request = ipc_request(host.port, host.token(), R"({"cmd":"get_app_state","args":{}})");
  ASSERT_TRUE(reader.send_all(request + request));
  std::string received;
  char buffer[1000];
  for (int answer = 0; answer < 2; ++answer) {
    size_t total = 0;
    // Reads in 1000-byte steps until the head has given a Content-Length and that many body bytes
    // are in.
    while (total == 0 || received.size() < total) {
      ssize_t n = ::recv(reader.fd(), buffer, sizeof buffer, 0);
      ASSERT_GT(n, 0) << "the connection ended after " << received.size() << " bytes of answer " << answer;
      received.append(buffer, static_cast<size_t>(n));
      size_t head_end = received.find("\r\n\r\n");
      if (total == 0 && head_end != std::string::npos) {
        auto at = received.find("Content-Length: ");
        ASSERT_LT(at, head_end);
        // The Content-Length value starts 16 characters after the header name, and stoull stops at
        // the '\r' that follows it.
        total = head_end + 4 + std::stoull(received.substr(at + 16, 20));
      }
    }
    const std::string response = received.substr(0, total);
    received.erase(0, total);
    ASSERT_EQ(response.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << response.substr(0, 200);
    // Compared without printing: a failure would show 12 MB.
    EXPECT_TRUE(body_of(response) == expected) << "answer " << answer << " differs from the state's answer";
  }
  // Nothing may follow the second answer.
  EXPECT_EQ(received, "") << "bytes after the second answer";
}

TEST(HostServer, AClientThatNeverReadsALargeAnswerIsDroppedWithoutHoldingOthers) {
  ServerLimits limits;
  // Far longer than a call takes, so the stalled answer is still held while the other is answered.
  limits.write_stall = 5s;
  RunningHost host(limits);
  ASSERT_FALSE(serve_a_large_state(host).empty());

  Socket stalled(host.port, 4096);
  ASSERT_TRUE(stalled.connected());
  ASSERT_TRUE(stalled.send_all(ipc_request(host.port, host.token(), R"({"cmd":"get_app_state","args":{}})")));
  // The answer has begun: its first bytes wait in the socket, never read.
  pollfd begun{stalled.fd(), POLLIN, 0};
  // Waits until the first bytes of the answer arrive, so the server is sending when the other call
  // is made.
  ASSERT_EQ(::poll(&begun, 1, 60000), 1);

  {
    Socket other(host.port);
    ASSERT_TRUE(other.send_all(ipc_request(host.port, host.token(), R"({"cmd":"get_home_dir","args":{}})")));
    EXPECT_EQ(other.read_response(60s).rfind("HTTP/1.1 200 OK", 0), 0u);
    // Two connections: the stalled one and other.
    EXPECT_EQ(host.server->open_connections(), 2u) << "the stalled answer was dropped before its stall time";
  }

  // Its stall time passes: the connection is closed, and what it was sent ends short of the answer.
  ASSERT_TRUE(eventually([&] { return host.server->open_connections() == 0; }));
  std::string received;
  EXPECT_TRUE(stalled.closed_within(60s, &received));
  EXPECT_EQ(received.rfind("HTTP/1.1 200 OK", 0), 0u);
  // The bytes received start as a 200 response but fall short of the 12 MiB state.
  EXPECT_LT(received.size(), 12u << 20);
}

TEST(HostServer, BodiesWithoutTheTokenAreRefusedBeforeTheyAreRead) {
  RunningHost host;
  // A body of 63 MiB for each of 100 clients, about 6.3 GiB if read. The memory check below shows
  // that the server never takes them in.
  constexpr size_t kBody = 63u << 20;
  constexpr int kClients = 100;
  const std::string host_header = "Host: 127.0.0.1:" + std::to_string(host.port) + "\r\n";
  const std::string length = "Content-Length: " + std::to_string(kBody) + "\r\n";
  // Heads that may not carry a body, each answered 403.
  const std::vector<std::string> heads = {
      "POST /ipc HTTP/1.1\r\n" + host_header + length + "\r\n",
      "POST /ipc HTTP/1.1\r\n" + host_header + "X-Token: " + std::string(64, 'b') + "\r\n" + length + "\r\n",
      "POST / HTTP/1.1\r\n" + host_header + length + "\r\n",
      "POST /ipc HTTP/1.1\r\nHost: evil.example\r\nX-Token: " + host.token() + "\r\n" + length + "\r\n",
  };

  struct Client {
    int fd = -1;
    size_t sent = 0;  // of the body
    std::string received;
    bool closed = false;
  };
  // The resident memory before the clients start. PeakMemory then tracks the highest value seen
  // while they run.
  const uint64_t idle = quarn::testing::resident_anonymous_bytes();
  quarn::testing::PeakMemory during;
  std::vector<Client> clients(kClients);
  for (int i = 0; i < kClients; ++i) {
    clients[i].fd = connect_nonblocking(host.port);
    ASSERT_GE(clients[i].fd, 0);
    const std::string& head = heads[i % heads.size()];
    ASSERT_EQ(::send(clients[i].fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  }
  // Each sends its body as fast as the server takes it, until the server has answered and closed.
  const std::string chunk(1 << 20, 'x');
  auto until = Clock::now() + 120s;
  while (Clock::now() < until) {
    std::vector<pollfd> polled;
    std::vector<Client*> of;
    for (auto& c : clients) {
      if (c.closed) continue;
      // POLLOUT only while body bytes remain. POLLIN is always watched, to catch the answer and
      // the close.
      polled.push_back(pollfd{c.fd, static_cast<short>(POLLIN | (c.sent < kBody ? POLLOUT : 0)), 0});
      of.push_back(&c);
    }
    if (polled.empty()) break;
    ::poll(polled.data(), polled.size(), 50);
    for (size_t i = 0; i < polled.size(); ++i) {
      Client& c = *of[i];
      // Incoming bytes or a close are handled first, and the client does not send in that round.
      if (polled[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        char buffer[4096];
        ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (n > 0) c.received.append(buffer, static_cast<size_t>(n));
        // A close, or any error but EAGAIN or EINTR, ends this client.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) c.closed = true;
        continue;
      }
      if (polled[i].revents & POLLOUT) {
        ssize_t n = ::send(c.fd, chunk.data(), std::min(chunk.size(), kBody - c.sent), MSG_NOSIGNAL);
        if (n > 0) c.sent += static_cast<size_t>(n);
        // Marks the whole body as sent, so POLLOUT is no longer asked for.
        if (n < 0 && errno != EAGAIN && errno != EINTR) c.sent = kBody;  // the server has gone: stop sending
      }
    }
  }
  const uint64_t peak = during.peak();
  for (int i = 0; i < kClients; ++i) {
    const Client& c = clients[i];
    EXPECT_TRUE(c.closed) << "client " << i;
    EXPECT_EQ(c.received.rfind("HTTP/1.1 403 ", 0), 0u) << "client " << i << ": " << c.received.substr(0, 100);
    // What the sockets' buffers took and the little the server read to drop, not the body.
    EXPECT_LT(c.sent, kBody / 2) << "client " << i;
    ::close(c.fd);
  }
  // The subtraction is clamped at 0, because peak can be below idle and the values are unsigned.
  EXPECT_LT(peak - std::min(peak, idle), 100u << 20) << "idle " << idle << " B, peak " << peak << " B";

  // A body that comes with the token is still read.
  const std::string big_argument(2 << 20, 'a');
  Socket call(host.port);
  call.send_all(
      ipc_request(host.port, host.token(), R"({"cmd":"get_home_dir","args":{"unused":")" + big_argument + R"("}})"));
  const std::string answer = call.read_response(60s);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK", 0), 0u) << answer.substr(0, 300);
}

TEST(HostServer, IdleConnectionsWithoutTheTokenLeaveAnAuthorisedClientAnswered) {
  RunningHost host;
  constexpr int kIdle = 600;
  constexpr int kCalls = 40;
  // 600 connections that send nothing, each opened again as soon as the server closes it, for as
  // long as the calls below take: the pressure never ends before they do, however fast the
  // server turns connections over.
  std::atomic<bool> calls_done{false};
  std::atomic<long> reconnects{0};
  std::atomic<bool> all_opened{false};
  std::thread idle_clients([&] {
    std::vector<int> fds;
    // 600 non-blocking connections that never send a byte.
    for (int i = 0; i < kIdle; ++i) fds.push_back(connect_nonblocking(host.port));
    all_opened = true;
    while (!calls_done) {
      std::vector<pollfd> polled;
      for (int fd : fds) polled.push_back(pollfd{fd, POLLIN, 0});
      ::poll(polled.data(), polled.size(), 20);
      for (size_t i = 0; i < polled.size(); ++i) {
        // Connections with no event are left alone. An fd of -1, from a failed connect, falls
        // through and is reconnected in every round.
        if (polled[i].fd >= 0 && !(polled[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[512];
        // Data keeps a connection open. A close or an error reopens it and counts a reconnect.
        if (polled[i].fd >= 0 && ::recv(polled[i].fd, buffer, sizeof buffer, 0) > 0) continue;
        if (fds[i] >= 0) ::close(fds[i]);
        fds[i] = connect_nonblocking(host.port);
        ++reconnects;
      }
    }
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  });
  // Ends the idle clients on every way out of the test, a failed assertion included.
  struct StopIdleClients {
    std::atomic<bool>& done;
    std::thread& thread;
    ~StopIdleClients() {
      done = true;
      thread.join();
    }
  } stop_idle_clients{calls_done, idle_clients};
  // Waits until the idle clients hold every unproven place that the default limits allow.
  ASSERT_TRUE(
      eventually([&] { return all_opened && host.server->unproven_connections() == ServerLimits{}.max_unproven; }));

  // Each call on a connection of its own, as a page's fetches may be, while the idle clients
  // fill their whole share.
  const long reconnects_before_calls = reconnects;
  for (int i = 0; i < kCalls; ++i) {
    ASSERT_TRUE(eventually([&] { return host.server->unproven_connections() == ServerLimits{}.max_unproven; }))
        << "call " << i << ", " << reconnects << " reconnects";
    Socket call(host.port);
    ASSERT_TRUE(call.connected());
    call.send_all(ipc_request(host.port, host.token(), R"({"cmd":"get_home_dir","args":{}})"));
    std::string answer = call.read_response(60s);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK", 0), 0u) << "call " << i << ": " << answer.substr(0, 100);
    // The default connection cap is never exceeded while the idle clients press.
    EXPECT_LE(host.server->open_connections(), ServerLimits{}.max_connections);
  }
  // The server went on closing idle connections while the calls were answered.
  EXPECT_TRUE(eventually([&] { return reconnects > reconnects_before_calls; }));
}

TEST(HostServer, UpdateWorkOnATricklingServerLeavesTrackerCallsAnswered) {
  // Writes to a pipe whose reader has gone then fail with an error instead of ending the process.
  quarn::child::ignore_sigpipe();
  RunningHost host;
  quarn::testing::QnDouble qn(host.tmp.path() / "tracker");
  // Seeds the tracker double with one issue, so list_issues has something to answer.
  qn.seed({{"issues", {quarn::testing::double_issue("qd-1", "one")}}, {"next", 2}});
  auto store = Store::load(host.tmp.path());
  ASSERT_TRUE(store.ok()) << store.error();
  host.shell.ctx.registry.manage<Store>(*store);

  // A feed and a package server that send a byte every half second.
  quarn::testing::FeedServer feed;
  quarn::testing::SigningKey key;
  quarn::testing::Drip drip;
  // 10 bytes of script and 3990 '#' characters: the 4000-byte package.
  const std::string package = "#!/bin/sh\n" + std::string(3990, '#');
  const json offer = quarn::testing::offer_of("0.2.0", feed.url("/pkg"), key.signature_file(package));
  // While false, the feed itself trickles. Once it is true, the feed answers the offer at once and
  // only the package trickles.
  std::atomic<bool> offering{false};
  auto dripped_feed = drip.handler(offer.dump(), false);
  feed.server.Get("/updater", [&](const httplib::Request& req, httplib::Response& res) {
    if (offering) {
      res.set_content(offer.dump(), "application/json");
    } else {
      dripped_feed(req, res);
    }
  });
  feed.server.Get("/pkg", drip.handler(package, true));
  const auto app = host.tmp.path() / "app" / "quarn-dashboard";
  quarn::testing::write_file(app, "#!/bin/sh\n");

  // The update work must outlast a tracker call by far, or answering the call meanwhile proves
  // nothing: its deadlines are ten times what a tracker call takes on this machine now, 6 s at least.
  const std::string list_issues = json{{"cmd", "list_issues"}, {"args", {{"projectPath", qn.dir()}}}}.dump();
  // One tracker call is timed, and the update deadlines are derived from it: max(6 s, ceil(10 ×
  // elapsed)). For example, a 0.3 s call gives 6 s and a 0.9 s call gives 9 s.
  const auto tracker_started = std::chrono::steady_clock::now();
  {
    Socket tracker(host.port);
    tracker.send_all(ipc_request(host.port, host.token(), list_issues));
    ASSERT_EQ(json::parse(body_of(tracker.read_response(60s))).value("ok", false), true);
  }
  const auto deadline = std::max<std::chrono::seconds>(
      6s, std::chrono::ceil<std::chrono::seconds>(10 * (std::chrono::steady_clock::now() - tracker_started)));
  // The tail that each expected failure message carries, for example "did not finish within 6 s".
  const std::string within = "did not finish within " + std::to_string(deadline.count()) + " s";

  UpdateSettings settings;
  settings.endpoints = {feed_endpoint(feed.url("/updater"))};
  settings.pubkey = key.pubkey_setting();
  settings.current_version = "0.1.0";
  settings.executable = app;
  settings.check_deadline = deadline;
  // And 1 s more for the 4000 bytes the package announces.
  settings.download.deadline = deadline - 1s;
  settings.download.min_rate = 4000;
  host.shell.ctx.registry.manage(std::make_shared<UpdateService>(settings));

  // More pages check for an update than the blocking pool has threads.
  std::vector<std::unique_ptr<Socket>> checks;
  for (unsigned i = 0; i < available_cores() + 2; ++i) {
    checks.push_back(std::make_unique<Socket>(host.port));
    checks.back()->send_all(ipc_request(host.port, host.token(), R"({"cmd":"shell:update_check","args":{}})"));
  }
  // Waits for the first trickled byte, so the update checks are in progress when the tracker call
  // is made.
  ASSERT_TRUE(eventually([&] { return drip.sent > 0; }));
  {
    Socket tracker(host.port);
    tracker.send_all(ipc_request(host.port, host.token(), list_issues));
    std::string listed = tracker.read_response(60s);
    // Sampled just after the tracker answer, to show that the trickle was still going on while it
    // was answered.
    const bool still_trickling = drip.open > 0;
    EXPECT_EQ(json::parse(body_of(listed).empty() ? "{}" : body_of(listed)).value("ok", false), true) << listed;
    EXPECT_TRUE(still_trickling);
    // A zero time-out reads only what has already arrived. No check may have been answered yet.
    for (auto& check : checks) {
      check->read_some(check->buffer(), 0ms);
      EXPECT_EQ(check->buffer(), "");
    }
  }
  // Each check ends at the check deadline with the same failure text.
  for (auto& check : checks)
    EXPECT_EQ(body_of(check->read_response(deadline + 60s)),
              R"({"ok":false,"error":"the update check failed: the request )" + within + R"("})");

  // The download trickles too, and ends at its own deadline.
  offering = true;
  Socket check(host.port);
  check.send_all(ipc_request(host.port, host.token(), R"({"cmd":"shell:update_check","args":{}})"));
  ASSERT_NE(body_of(check.read_response(60s)).find(R"("version":"0.2.0")"), std::string::npos);
  const uint64_t before_download = drip.sent;
  Socket install(host.port);
  install.send_all(ipc_request(host.port, host.token(), R"({"cmd":"shell:update_download_and_install","args":{}})"));
  // Waits until the package download has begun to trickle.
  ASSERT_TRUE(eventually([&] { return drip.sent > before_download; }));
  {
    Socket tracker(host.port);
    tracker.send_all(ipc_request(host.port, host.token(), list_issues));
    std::string listed = tracker.read_response(60s);
    EXPECT_EQ(json::parse(body_of(listed).empty() ? "{}" : body_of(listed)).value("ok", false), true) << listed;
    EXPECT_GT(drip.open.load(), 0);
  }
  EXPECT_EQ(body_of(install.read_response(deadline + 60s)),
            R"({"ok":false,"error":"the update download failed: the request )" + within + R"("})");
  // Ends the trickling handlers, so the feed server can shut down.
  drip.stop = true;
}

// ---- The host executable, started as a launcher starts it -----------------------------------

namespace {

const std::filesystem::path kHostBinary = std::filesystem::path(QUARN_BUILD_DIR) / "quarn-dashboard-host";

// quarn-dashboard-host with HOME at `home`, its standard output and error each a pipe of ours.
class HostProcess {
 public:
  // Standard input is /dev/null, and standard output and error are pipes. The pipes are made with
  // O_CLOEXEC, but dup2 in the child clears that flag on descriptors 1 and 2. When either pipe
  // cannot be made, the constructor returns and started() is false.
  explicit HostProcess(const std::filesystem::path& home, const std::vector<std::string>& extra_args = {},
                       const std::vector<std::string>& extra_env = {}) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      // HOME and XDG_DATA_HOME are dropped from the inherited environment, so the host's data
      // directory follows the HOME given here.
      if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_DATA_HOME=", 0) == 0) continue;
      env_text.emplace_back(entry);
    }
    env_text.push_back("HOME=" + home.string());
    env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string binary = kHostBinary.string();
    std::vector<std::string> args_text = {binary, "--port", "0", "--model-hub", "http://127.0.0.1:9"};
    // extra_args follow the fixed arguments.
    args_text.insert(args_text.end(), extra_args.begin(), extra_args.end());
    std::vector<char*> argv;
    for (auto& a : args_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    stdout_ = out[0];
    stderr_ = err[0];
  }
  ~HostProcess() {
    // Kills and reaps a child that is still running. wait_exit sets pid_ to -1 when it has already
    // reaped the child.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (stdout_ >= 0) ::close(stdout_);
    if (stderr_ >= 0) ::close(stderr_);
  }

  // The first line of standard output, read byte by byte so that nothing after it is taken.
  std::optional<std::string> first_line(std::chrono::milliseconds timeout) {
    std::string line;
    auto until = Clock::now() + timeout;
    while (Clock::now() < until) {
      pollfd p{stdout_, POLLIN, 0};
      // Keeps polling until the time runs out. A failed read, or end of stream, gives nullopt.
      if (::poll(&p, 1, 50) <= 0) continue;
      char c;
      if (::read(stdout_, &c, 1) != 1) return std::nullopt;
      if (c == '\n') return line;
      line += c;
    }
    return std::nullopt;
  }
  struct Address {
    int port;
    std::string token;
  };
  // The port and session token of the address line the host prints first.
  std::optional<Address> address(std::chrono::milliseconds timeout) {
    auto line = first_line(timeout);
    std::smatch match;
    // The whole line must match: the loopback address, a port, and a token of 64 lowercase hex
    // digits.
    if (!line || !std::regex_match(*line, match, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))")))
      return std::nullopt;
    return Address{std::stoi(match[1]), match[2]};
  }
  // What standard output holds now, without waiting.
  std::string unread_output() {
    std::string text;
    pollfd p{stdout_, POLLIN, 0};
    char buffer[4096];
    // A zero time-out: only output already written is read.
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
      ssize_t n = ::read(stdout_, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    return text;
  }
  // The exit status once the process has ended (within the time-out), and its standard error.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
    auto until = Clock::now() + timeout;
    while (Clock::now() < until) {
      int status = 0;
      // Checks every 20 ms without blocking. An exit by signal gives -1, and pid_ is cleared so
      // that the destructor does not kill or reap again.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }
  std::string error_output() {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(stderr_, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int stdout_ = -1;
  int stderr_ = -1;
};

}  // namespace

TEST(HostExecutable, StandardOutputNeverReadAfterItsAddressLineDoesNotStallCalls) {
  if (!std::filesystem::exists(kHostBinary)) GTEST_SKIP() << "the host executable is not built";
  quarn::testing::TempDir home;
  HostProcess host(home.path());
  ASSERT_TRUE(host.started());
  auto address = host.address(30s);
  ASSERT_TRUE(address) << host.error_output();
  // The port and token come from the host's address line.
  const auto& [port, token] = *address;

  // Every call is logged; none of it may reach the pipe that nobody reads.
  Socket calls(port);
  ASSERT_TRUE(calls.connected());
  // 5000 calls on one connection, each logged. Nobody reads standard output after the address
  // line, so the host would block once that pipe filled if the logs went there.
  for (int i = 0; i < 5000; ++i) {
    ASSERT_TRUE(calls.send_all(ipc_request(port, token, R"({"cmd":"get_home_dir","args":{}})")));
    std::string answer = calls.read_response(5s);
    ASSERT_EQ(answer.rfind("HTTP/1.1 200 OK", 0), 0u) << "call " << i;
  }
  EXPECT_EQ(host.unread_output(), "");
}

TEST(HostExecutable, PrintsNoAddressWhenSetUpFails) {
  if (!std::filesystem::exists(kHostBinary)) GTEST_SKIP() << "the host executable is not built";
  quarn::testing::TempDir tmp;
  // A HOME that is a file: the application-data directory cannot be made, so the state store
  // cannot load.
  quarn::testing::write_file(tmp.path() / "home", "not a directory");
  HostProcess host(tmp.path() / "home");
  ASSERT_TRUE(host.started());
  auto status = host.wait_exit(30s);
  ASSERT_TRUE(status);
  // Setup fails: a non-zero exit and no address line on standard output.
  EXPECT_NE(*status, 0);
  EXPECT_EQ(host.unread_output(), "");
  EXPECT_NE(host.error_output().find("failed to load app state"), std::string::npos);
}

namespace {

std::string base64_of(std::string_view bytes) {
  // libsodium's encoded length counts the terminating NUL. The resize below cuts the string back
  // to the characters written.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// The setting form of a fresh minisign public key: Base64 of the whole key file.
std::string fresh_pubkey_setting() {
  // libsodium requires sodium_init before it makes keys or random bytes.
  EXPECT_GE(sodium_init(), 0);
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES], id[8];
  crypto_sign_keypair(pk, sk);
  randombytes_buf(id, sizeof id);
  // "Ed", an 8-byte random key id and the public key. Its Base64 forms the key file, and the whole
  // file is encoded again for the setting.
  std::string raw =
      "Ed" + std::string(reinterpret_cast<char*>(id), sizeof id) + std::string(reinterpret_cast<char*>(pk), sizeof pk);
  return base64_of("untrusted comment: minisign public key\n" + base64_of(raw) + "\n");
}

}  // namespace

TEST(HostExecutable, AnswersTheUpdateCheckFromTheFeedItWasGiven) {
  if (!std::filesystem::exists(kHostBinary)) GTEST_SKIP() << "the host executable is not built";
  httplib::Server feed;
  std::atomic<int> asked{0};
  feed.Get("/updater", [&](const httplib::Request& req, httplib::Response& res) {
    ++asked;
    // The host asks the feed with target=linux.
    EXPECT_EQ(req.get_param_value("target"), "linux");
    res.set_content(R"({"version":"99.0.0","notes":"faster","url":"http://127.0.0.1:9/p","signature":"eA=="})",
                    "application/json");
  });
  // A feed server on any free loopback port, served by a thread of its own.
  const int feed_port = feed.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { feed.listen_after_bind(); });
  while (!feed.is_running()) std::this_thread::sleep_for(5ms);

  quarn::testing::TempDir home;
  HostProcess host(home.path(),
                   {"--test-hooks", "--update-feed", "http://127.0.0.1:" + std::to_string(feed_port) + "/updater",
                    "--update-pubkey", fresh_pubkey_setting()});
  ASSERT_TRUE(host.started());
  auto address = host.address(30s);
  ASSERT_TRUE(address) << host.error_output();
  const auto& [port, token] = *address;
  Socket call(port);
  ASSERT_TRUE(call.send_all(ipc_request(port, token, R"({"cmd":"shell:update_check","args":{}})")));
  std::string answer = call.read_response(10s);
  EXPECT_NE(answer.find(R"("version":"99.0.0")"), std::string::npos) << answer;
  // The feed's notes appear in the answer under body.
  EXPECT_NE(answer.find(R"("body":"faster")"), std::string::npos) << answer;
  // The feed is asked exactly once.
  EXPECT_EQ(asked.load(), 1);
  feed.stop();
  serving.join();
}

TEST(HostExecutable, WithoutItsHttpLibraryAnswersWhatNeedsItWithTheLoadError) {
  if (!std::filesystem::exists(kHostBinary)) GTEST_SKIP() << "the host executable is not built";
  quarn::testing::TempDir home, libraries;
  // Found before the system's copy: a "libcurl.so.4" that is no shared object.
  quarn::testing::write_file(libraries.path() / "libcurl.so.4", "not a library\n");
  HostProcess host(
      home.path(),
      {"--test-hooks", "--update-feed", "http://127.0.0.1:9/updater", "--update-pubkey", fresh_pubkey_setting()},
      {"LD_LIBRARY_PATH=" + libraries.path().string()});
  ASSERT_TRUE(host.started());
  auto address = host.address(30s);
  ASSERT_TRUE(address) << host.error_output();
  const auto& [port, token] = *address;
  Socket call(port);
  const std::string load_error = "cannot load the HTTP client library libcurl.so.4: ";

  ASSERT_TRUE(call.send_all(ipc_request(port, token, R"({"cmd":"shell:update_check","args":{}})")));
  auto check = json::parse(body_of(call.read_response(10s)));
  EXPECT_EQ(check["ok"], false) << check;
  // The check fails with the load error as the cause.
  EXPECT_EQ(check.value("error", "").rfind("the update check failed: " + load_error, 0), 0u) << check;

  // The model's download on the warm-up thread fails the same way and is only logged.
  const auto log = home.path() / ".local/share/com.kolvane.quarn/logs/quarn-dashboard.log";
  EXPECT_TRUE(eventually([&] {
    return quarn::testing::read_file(log).find("embedding model warm-up failed; search will load it on demand: ") !=
           std::string::npos;
  })) << quarn::testing::read_file(log);
  EXPECT_NE(quarn::testing::read_file(log).find(" failed: " + load_error), std::string::npos)
      << quarn::testing::read_file(log);

  // Everything else is served as ever.
  ASSERT_TRUE(call.send_all(ipc_request(port, token, R"({"cmd":"get_home_dir","args":{}})")));
  auto home_dir = json::parse(body_of(call.read_response(10s)));
  // Calls that need no HTTP library still work. get_home_dir answers with the HOME the process was
  // given.
  EXPECT_EQ(home_dir, json({{"ok", true}, {"value", home.path().string()}}));
}

TEST(HostExecutable, RefusesAnUpdateKeyOutsideATestRun) {
  if (!std::filesystem::exists(kHostBinary)) GTEST_SKIP() << "the host executable is not built";
  quarn::testing::TempDir home;
  HostProcess host(home.path(), {"--update-pubkey", fresh_pubkey_setting()});
  ASSERT_TRUE(host.started());
  auto status = host.wait_exit(30s);
  ASSERT_TRUE(status);
  // A key given without --test-hooks ends the process with status 2 before it prints an address.
  EXPECT_EQ(*status, 2);
  EXPECT_EQ(host.unread_output(), "");
  EXPECT_NE(host.error_output().find("only accepted with --test-hooks"), std::string::npos);
}
