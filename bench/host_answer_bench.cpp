// get_app_state of a large state (44 projects of 2,000 issues: an answer of about 45 MB) through
// the browser host executable, as the interface asks for it: a POST /ipc on a kept-alive loopback
// connection, read whole. Floor: the same response bytes, prepared in memory beforehand, sent by a
// plain thread of this process over a loopback connection to the same reader after the same
// request. The two take turns (which goes first changes each round), several rounds, with the
// machine's load and the host's page faults during its answer; the summary gives the medians.
// The rounds time a settled host: its store's load finished, its heap grown by a first answer.
//
//   host_answer_bench [ROUNDS]   (at least 3; 7 when not given)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "host_process.h"
#include "issue_fixtures.h"
#include "run_figures.h"
#include "shell/app_paths.h"
#include "store/state_writer.h"
#include "store/store.h"
#include "util/file_io.h"

#ifndef QUARN_HOST_BINARY
#error "the benchmark runs the browser host executable: configure with QUARN_BUILD_SHELL=ON"
#endif

using namespace quarn;
using bench::load_average;
using bench::median;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kProjects = 44;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "host_answer_bench: %s\n", why.c_str());
  std::exit(1);
}

AppState large_state() {
  AppState s;
  s.dev_root = "/home/dev/src";
  for (int p = 0; p < kProjects; ++p) {
    std::string path = "/home/dev/src/project-" + std::to_string(p);
    s.projects.push_back(Project{"project-" + std::to_string(p), path});
    IssueCache cache;
    cache.fetched_at = utc_now();
    for (int i = 0; i < 2000; ++i)
      cache.issues.push_back(bench::make_issue("pr" + std::to_string(p) + "-" + std::to_string(i), i));
    cache.blocked_ids = {"pr" + std::to_string(p) + "-7"};
    s.issues[path] = std::move(cache);
  }
  return s;
}

// Minor page faults of the process `pid` so far (/proc/PID/stat, field 10).
long minor_faults(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 10 && fields >> field; ++i) {
  }
  return std::atol(field.c_str());
}

Fd connect_to(int port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fail("cannot connect");
  int one = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) fail(std::string("send: ") + std::strerror(errno));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// The reader of both: sends `request`, then reads one whole response with a Content-Length body
// into a buffer it keeps between rounds (its pages are in place before the first timed round).
// Gives the response's length.
struct Reader {
  std::vector<char> buffer = std::vector<char>(96u << 20, 1);

  size_t exchange(int fd, const std::string& request) {
    send_all(fd, request);
    size_t have = 0, total = 0;
    for (;;) {
      ssize_t n = ::recv(fd, buffer.data() + have, buffer.size() - have, 0);
      if (n <= 0) fail("the response ended early");
      have += static_cast<size_t>(n);
      if (total == 0) {
        std::string_view text(buffer.data(), have);
        size_t head_end = text.find("\r\n\r\n");
        if (head_end == std::string_view::npos) continue;
        if (text.rfind("HTTP/1.1 200 ", 0) != 0) fail("not answered 200: " + std::string(text.substr(0, head_end)));
        size_t at = text.find("Content-Length: ");
        if (at == std::string_view::npos || at > head_end) fail("a response without Content-Length");
        total = head_end + 4 + std::stoull(std::string(text.substr(at + 16, 20)));
        if (total > buffer.size()) fail("a response larger than the reader's buffer");
      }
      if (have >= total) return total;
    }
  }
};

// The floor: a thread that answers each request on its one connection with `response`.
class PreparedServer {
 public:
  explicit PreparedServer(std::string bytes) : response_(std::move(bytes)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_.get(), 8) != 0)
      fail("cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~PreparedServer() {
    ::shutdown(listener_.get(), SHUT_RDWR);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  void serve() {
    Fd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (connection.get() < 0) return;
    int one = 1;
    ::setsockopt(connection.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string request;
    char buffer[65536];
    for (;;) {
      ssize_t n = ::recv(connection.get(), buffer, sizeof buffer, 0);
      if (n <= 0) return;
      request.append(buffer, static_cast<size_t>(n));
      // Each request of the bench is one head and a body ending in "}}".
      if (request.size() >= 2 && request.compare(request.size() - 2, 2, "}}") == 0) {
        request.clear();
        send_all(connection.get(), response_);
      }
    }
  }

  std::string response_;
  Fd listener_{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  int port_ = 0;
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  if (rounds < 3) fail("usage: host_answer_bench [ROUNDS], at least 3 rounds");
  ::signal(SIGPIPE, SIG_IGN);
  const fs::path home = fs::temp_directory_path() / ("quarn-host-answer-bench-" + std::to_string(::getpid()));
  fs::remove_all(home);
  const fs::path data = home / ".local" / "share" / kAppIdentifier;
  fs::create_directories(data);
  if (!write_atomic(data / "state.json", large_state()).ok()) fail("cannot write the state file");

  std::vector<double> ours, floor;
  {
    // Nothing leaves the machine: the model hub and the update feed point at a closed port.
    bench::HostProcess host(home, {"--update-feed", "http://127.0.0.1:9"}, bench::HostProcess::Streams::attached);
    const int port = host.port();
    const std::string token = host.token();
    auto ipc_request = [port = port, token = token](const std::string& body) {
      return "POST /ipc HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Token: " + token +
             "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    const std::string request = ipc_request(R"({"cmd":"get_app_state","args":{}})");
    Reader reader;
    Fd host_connection = connect_to(port);
    // The first answer (which waits for the store's load) is not timed; its bytes are the floor's.
    const size_t length = reader.exchange(host_connection.get(), request);
    PreparedServer prepared(std::string(reader.buffer.data(), length));
    // After its first answer the store still makes its held issue lists in the background (the
    // start's cost, which state_start_bench measures); get_cached_issues waits for them, so the
    // rounds time a settled host.
    reader.exchange(host_connection.get(),
                    ipc_request(R"({"cmd":"get_cached_issues","args":{"projectPath":"/home/dev/src/project-0"}})"));
    Fd prepared_connection = connect_to(prepared.port());
    reader.exchange(prepared_connection.get(), request);

    std::printf("get_app_state through quarn-dashboard-host, %.1f MB response; load average %s\n", length / 1e6,
                load_average().c_str());
    auto timed = [&](int fd) {
      auto start = Clock::now();
      if (reader.exchange(fd, request) != length) fail("a response of another length");
      return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    // The first answer of the settled host grows its heap into fresh pages, once in its life; the
    // rounds are the answers after it.
    {
      const long before = minor_faults(host.pid());
      const double first = timed(host_connection.get());
      std::printf("  the settled host's first answer: %.1f ms (%ld page faults), not in the rounds\n", first,
                  minor_faults(host.pid()) - before);
    }
    for (int round = 0; round < rounds; ++round) {
      double a = 0, b = 0;
      long faults = 0;
      auto ours_once = [&] {
        const long before = minor_faults(host.pid());
        a = timed(host_connection.get());
        faults = minor_faults(host.pid()) - before;
      };
      if (round % 2 == 0) {
        ours_once();
        b = timed(prepared_connection.get());
      } else {
        b = timed(prepared_connection.get());
        ours_once();
      }
      ours.push_back(a);
      floor.push_back(b);
      std::printf("  round %d: ours %7.1f ms (%6ld page faults in the host), baseline %7.1f ms, ratio %.2f; load %s\n",
                  round + 1, a, faults, b, a / b, load_average().c_str());
    }
  }
  fs::remove_all(home);
  std::vector<double> ratios;
  for (size_t i = 0; i < ours.size(); ++i) ratios.push_back(ours[i] / floor[i]);
  std::printf(
      "median over %d rounds: ours %.1f ms, baseline (the same bytes prepared, sent over loopback) %.1f ms, "
      "ratio %.2f (median of the rounds' ratios %.2f, best %.2f, worst %.2f); load average %s\n",
      rounds, median(ours), median(floor), median(ours) / median(floor), median(ratios),
      *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
      load_average().c_str());
  return 0;
}
