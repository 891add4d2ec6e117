#pragma once
// The browser host as a benchmark drives it: started as a fresh process on a HOME of the
// benchmark's, timed to its address line, and called over loopback HTTP as the interface calls it
// (POST /ipc with the token header; a new connection for each call, since the host drops one that
// stays idle). Also the floor of such a call: the same answer bytes sent over a new loopback
// connection by a server that only holds them ready.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace quarn::bench {

using HostClock = std::chrono::steady_clock;

inline double ms_between(HostClock::time_point a, HostClock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// build/quarn-dashboard-host, beside the directory of the running benchmark (build/bench/).
inline std::filesystem::path host_executable() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "quarn-dashboard-host";
}

// The application-data directory of a host started with HOME set to `home`.
inline std::filesystem::path host_data_dir(const std::filesystem::path& home) {
  return home / ".local" / "share" / "com.kolvane.quarn";
}

// One HTTP/1.1 connection to 127.0.0.1:port; reads answers framed by Content-Length.
class LoopbackConnection {
 public:
  explicit LoopbackConnection(int port) : port_(port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~LoopbackConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;

  // Sends one request and gives the body of its answer.
  std::string post(const std::string& path, const std::string& token, const std::string& body) {
    std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                          "\r\nContent-Type: application/json\r\nX-Token: " + token +
                          "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    send_all(request);
    return read_answer();
  }

  void send_all(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send");
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }

  std::string read_answer() {
    size_t head_end;
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) fill();
    std::string head = buffer_.substr(0, head_end);
    size_t length = 0;
    for (size_t at = 0; at < head.size();) {
      size_t eol = head.find("\r\n", at);
      if (eol == std::string::npos) eol = head.size();
      std::string line = head.substr(at, eol - at);
      for (auto& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (line.rfind("content-length:", 0) == 0) length = std::stoul(line.substr(15));
      at = eol + 2;
    }
    const size_t total = head_end + 4 + length;
    buffer_.reserve(total);
    while (buffer_.size() < total) fill();
    std::string body = buffer_.substr(head_end + 4, length);
    buffer_.erase(0, total);
    return body;
  }

 private:
  void fill() {
    char chunk[1 << 16];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) throw std::runtime_error("the connection ended early");
    buffer_.append(chunk, static_cast<size_t>(n));
  }

  int port_;
  int fd_ = -1;
  std::string buffer_;
};

// A running browser host, ended (SIGTERM, then reaped) when let go.
class HostProcess {
 public:
  // How the host's standard streams are set: `quiet` drops its standard error and closes the
  // read end of its standard output once the address line is in; `attached` gives it /dev/null for
  // input, this process's standard error, and keeps its output's pipe open for its life (as a
  // terminal would be), for a benchmark that watches the host's own costs after the start.
  enum class Streams { quiet, attached };

  // Starts the host with HOME=`home` (and no XDG_DATA_HOME) and waits for its address line.
  explicit HostProcess(const std::filesystem::path& home, const std::vector<std::string>& extra_args = {},
                       Streams streams = Streams::quiet) {
    const std::string exe = host_executable().string();
    std::vector<std::string> argv{exe, "--port", "0", "--model-hub", "http://127.0.0.1:9"};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_DATA_HOME=", 0) == 0) continue;
      env_text.emplace_back(entry);
    }
    env_text.push_back("HOME=" + home.string());
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (streams == Streams::attached)
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (streams == Streams::quiet) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args, env;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    started_ = HostClock::now();
    int spawned = ::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      ::close(out[0]);
      throw std::runtime_error("cannot start " + exe + ": " + std::strerror(spawned));
    }
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    addressed_ = HostClock::now();
    if (streams == Streams::attached)
      output_ = out[0];
    else
      ::close(out[0]);
    // http://127.0.0.1:PORT/?token=TOKEN
    const size_t colon = line.rfind(':'), slash = line.find('/', colon), token_at = line.find("token=");
    if (colon == std::string::npos || slash == std::string::npos || token_at == std::string::npos) {
      stop();
      throw std::runtime_error("the host printed no address: \"" + line + "\"");
    }
    port_ = std::stoi(line.substr(colon + 1, slash - colon - 1));
    token_ = line.substr(token_at + 6);
  }
  ~HostProcess() { stop(); }
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  // From the spawn to the address line.
  double start_ms() const { return ms_between(started_, addressed_); }
  pid_t pid() const { return pid_; }
  // The address line's port and token, for a caller that keeps a connection of its own.
  int port() const { return port_; }
  const std::string& token() const { return token_; }

  // One command through /ipc; gives the answer's body ({"ok":...}).
  std::string call(const std::string& cmd, const std::string& args_json) {
    LoopbackConnection connection(port_);
    return connection.post("/ipc", token_, R"({"cmd":")" + cmd + R"(","args":)" + args_json + "}");
  }

 private:
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    if (output_ >= 0) ::close(output_);
    output_ = -1;
  }

  pid_t pid_ = -1;
  int port_ = 0;
  std::string token_;
  int output_ = -1;
  HostClock::time_point started_, addressed_;
};

// The floor of a call over loopback: a server on a thread of its own that answers every request
// with the same prepared bytes (headers and body, as the host frames them), read by the same client
// over a new connection each time.
class PreparedAnswerServer {
 public:
  explicit PreparedAnswerServer(std::string body) {
    response_ = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n\r\n" + body;
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 1) != 0)
      throw std::runtime_error("cannot listen on loopback");
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0 || stopping_) {
          if (fd >= 0) ::close(fd);
          return;
        }
        serve(fd);
      }
    });
  }
  ~PreparedAnswerServer() {
    stopping_ = true;
    { LoopbackConnection wake(port_); }  // lets the accept return
    thread_.join();
    ::close(listen_fd_);
  }
  PreparedAnswerServer(const PreparedAnswerServer&) = delete;
  PreparedAnswerServer& operator=(const PreparedAnswerServer&) = delete;

  // The same request as HostProcess::call sends; gives the prepared body.
  std::string call(const std::string& cmd, const std::string& args_json) {
    LoopbackConnection connection(port_);
    return connection.post("/ipc", "token", R"({"cmd":")" + cmd + R"(","args":)" + args_json + "}");
  }

 private:
  // Answers the requests of one connection until the client closes it.
  void serve(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string in;
    char chunk[1 << 16];
    for (;;) {
      // A whole request: its head and the body its Content-Length announces.
      size_t head_end;
      while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
          ::close(fd);
          return;
        }
        in.append(chunk, static_cast<size_t>(n));
      }
      size_t length = 0;
      if (size_t at = in.find("Content-Length: "); at != std::string::npos && at < head_end)
        length = std::stoul(in.substr(at + 16));
      while (in.size() < head_end + 4 + length) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
          ::close(fd);
          return;
        }
        in.append(chunk, static_cast<size_t>(n));
      }
      in.erase(0, head_end + 4 + length);
      std::string_view out = response_;
      while (!out.empty()) {
        ssize_t n = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
        if (n <= 0) {
          ::close(fd);
          return;
        }
        out.remove_prefix(static_cast<size_t>(n));
      }
    }
  }

  std::string response_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace quarn::bench
