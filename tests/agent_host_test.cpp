// The agent runner through the browser host executable, with real sidecar processes (the scripted
// double) and the tracker double as `qn`: sidecars that never read their input hold no worker,
// are stopped by agent_shutdown, and never outlive the host, however it ends.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "fixtures/qn_double/double.h"
#include "test_support.h"
#include "util/json.h"

using namespace quarn;
using quarn::testing::eventually;
using quarn::testing::read_file;
using quarn::testing::TempDir;
using quarn::testing::write_file;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

const std::filesystem::path kHostBinary = std::filesystem::path(QUARN_BUILD_DIR) / "quarn-dashboard-host";
const std::filesystem::path kFixtures = QUARN_FIXTURES_DIR;

// One worker per core: eight starts that each held a worker would hold them all.
constexpr int kHungStarts = 8;
constexpr int kMostCores = 8;

// True once `pid` has ended: reaped by its parent, or, orphaned to this process (a subreaper),
// reaped here.
bool has_ended(pid_t pid) {
  int status = 0;
  pid_t reaped = ::waitpid(pid, &status, WNOHANG);
  if (reaped == pid) return true;
  return reaped < 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

bool is_sidecar_process(pid_t pid) {
  std::error_code ec;
  auto cmdline = std::filesystem::path("/proc") / std::to_string(pid) / "cmdline";
  return std::filesystem::exists(cmdline, ec) && read_file(cmdline).find("agent-sidecar") != std::string::npos;
}

// Ends, when the test is over, every sidecar it saw that is somehow still there.
struct SidecarSweeper {
  std::vector<pid_t> pids;
  ~SidecarSweeper() {
    for (pid_t pid : pids) {
      if (has_ended(pid) || !is_sidecar_process(pid)) continue;
      ::kill(pid, SIGKILL);
      eventually([pid] { return has_ended(pid); });
    }
  }
};

// quarn-dashboard-host started as a launcher starts it, on at most kMostCores cores, with HOME
// and PATH given; its standard error goes to a file.
class HostProcess {
 public:
  HostProcess(const std::filesystem::path& binary, const std::filesystem::path& home, const std::string& path_value,
              const std::filesystem::path& error_file) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    stdout_ = out[0];
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_DATA_HOME=", 0) == 0 || entry.rfind("PATH=", 0) == 0)
        continue;
      env_text.emplace_back(entry);
    }
    env_text.push_back("HOME=" + home.string());
    env_text.push_back("PATH=" + path_value);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args_text = {binary.string(), "--port", "0", "--model-hub", "http://127.0.0.1:9"};
    std::vector<char*> argv;
    for (auto& a : args_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The host sizes its pools by the cores it may use, which it inherits from the spawning thread.
    std::thread([&] {
      cpu_set_t allowed;
      CPU_ZERO(&allowed);
      if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        cpu_set_t limited;
        CPU_ZERO(&limited);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < kMostCores; ++cpu)
          if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &limited);
            ++taken;
          }
        ::sched_setaffinity(0, sizeof limited, &limited);
      }
      if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    }).join();
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
  }
  ~HostProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (stdout_ >= 0) ::close(stdout_);
  }
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  // Reads the address line and takes the port and the token from it.
  bool read_address() {
    std::string line;
    auto until = Clock::now() + 30s;
    while (Clock::now() < until) {
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char c;
      if (::read(stdout_, &c, 1) != 1) return false;
      if (c != '\n') {
        line += c;
        continue;
      }
      std::smatch match;
      if (!std::regex_match(line, match, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))")))
        return false;
      port = std::stoi(match[1]);
      token = match[2];
      return true;
    }
    return false;
  }

  void signal(int sig) { ::kill(pid_, sig); }

  // The exit status once the process has ended (-1 for a signal), within a minute.
  std::optional<int> wait_exit() {
    std::optional<int> exit;
    eventually([&] {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
      pid_ = -1;
      exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return true;
    });
    return exit;
  }

  bool started() const { return pid_ > 0; }

  int port = 0;
  std::string token;

 private:
  pid_t pid_ = -1;
  int stdout_ = -1;
};

// One call on a connection of its own, sent at once; its answer is read later.
class PendingCall {
 public:
  PendingCall(const HostProcess& host, const std::string& cmd, const json& args)
      : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(host.port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    std::string body = json{{"cmd", cmd}, {"args", args}}.dump();
    std::string request =
        "POST /ipc HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.port) + "\r\nX-Token: " + host.token +
        "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    std::string_view left = request;
    while (!left.empty()) {
      ssize_t n = ::send(fd_, left.data(), left.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      left.remove_prefix(static_cast<size_t>(n));
    }
  }
  ~PendingCall() {
    if (fd_ >= 0) ::close(fd_);
  }
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;

  // The answer ({"ok": ..., ...}) once the host has sent it and closed, or nothing by `deadline`.
  std::optional<json> answer(Clock::time_point deadline) {
    char buffer[65536];
    while (Clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n < 0) return std::nullopt;
      if (n > 0) {
        received_.append(buffer, static_cast<size_t>(n));
        continue;
      }
      size_t body = received_.find("\r\n\r\n");
      if (received_.rfind("HTTP/1.1 200 ", 0) != 0 || body == std::string::npos) return std::nullopt;
      return json::parse(received_.substr(body + 4), nullptr, false);
    }
    return std::nullopt;
  }

 private:
  int fd_;
  std::string received_;
};

// Ids and process ids of started sidecars.
struct Sidecars {
  std::vector<std::string> ids;
  std::vector<pid_t> pids;
};

// Starts kHungStarts sidecars in `project` whose scenario never reads, all at once and each with
// an issue context larger than a pipe holds, and a tracker run in `tracked` right behind them.
// Every one of these calls must be answered.
Sidecars start_hung_sidecars(const HostProcess& host, const std::filesystem::path& project,
                             const std::filesystem::path& tracked, SidecarSweeper& sweeper) {
  const std::string context(70 * 1024, 'c');
  std::vector<std::unique_ptr<PendingCall>> starts;
  for (int i = 0; i < kHungStarts; ++i)
    starts.push_back(std::make_unique<PendingCall>(
        host, "agent_start", json{{"projectPath", project.string()}, {"resume", nullptr}, {"issueContext", context}}));
  PendingCall list(host, "list_issues", json{{"projectPath", tracked.string()}});

  const auto deadline = Clock::now() + 60s;
  Sidecars started;
  auto listed = list.answer(deadline);
  EXPECT_TRUE(listed) << "list_issues was not answered while the sidecars started";
  if (listed) {
    EXPECT_EQ((*listed)["ok"], true) << listed->dump();
    EXPECT_EQ((*listed)["value"]["issues"][0]["id"], "qd-1") << listed->dump();
  }
  for (auto& start : starts) {
    auto answer = start->answer(deadline);
    EXPECT_TRUE(answer) << "agent_start was not answered";
    if (!answer) continue;
    EXPECT_EQ((*answer)["ok"], true) << answer->dump();
    if ((*answer)["value"].is_string()) started.ids.push_back((*answer)["value"].get<std::string>());
  }

  // Each sidecar writes its pid before it hangs.
  eventually([&] {
    std::istringstream lines(std::filesystem::exists(project / "sidecar.pids") ? read_file(project / "sidecar.pids")
                                                                               : "");
    started.pids.clear();
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) started.pids.push_back(std::stoi(line));
    return started.pids.size() >= static_cast<size_t>(kHungStarts);
  });
  sweeper.pids.insert(sweeper.pids.end(), started.pids.begin(), started.pids.end());
  EXPECT_EQ(started.pids.size(), static_cast<size_t>(kHungStarts));
  for (pid_t pid : started.pids) EXPECT_FALSE(has_ended(pid)) << "sidecar " << pid << " ended by itself";
  return started;
}

void expect_all_ended(const std::vector<pid_t>& pids, const std::string& after) {
  std::vector<pid_t> left = pids;
  eventually([&] {
    std::erase_if(left, has_ended);
    return left.empty();
  });
  for (pid_t pid : left) ADD_FAILURE() << "sidecar " << pid << " is left after " << after;
}

// Records its pid, then never reads anything, its init line included.
const json kHangsBeforeReading = json::array({{{"pid_file", "sidecar.pids"}}, {{"hang", true}}});

}  // namespace

TEST(AgentHost, SidecarsThatNeverReadHoldNoWorkerStopOnShutdownAndEndWithTheHost) {
  if (!std::filesystem::exists(kHostBinary)) GTEST_SKIP() << "the host executable is not built";
  TempDir tmp;
  // A copy of the host with the sidecar double beside it, where the host looks for it.
  const auto bin = tmp.path() / "bin";
  std::filesystem::create_directories(bin);
  std::filesystem::copy_file(kHostBinary, bin / "quarn-dashboard-host");
  std::filesystem::copy_file(kFixtures / "agent-sidecar", bin / "agent-sidecar");
  const auto home = tmp.path() / "home";
  std::filesystem::create_directories(home);
  const auto tracked = tmp.path() / "tracked";
  std::filesystem::create_directories(tracked / ".quarn");
  write_file(tracked / ".quarn" / "double-issues.json",
             json{{"issues", {quarn::testing::double_issue("qd-1", "one")}}}.dump());
  auto hung_project = [&](const std::string& name) {
    auto dir = tmp.path() / name;
    std::filesystem::create_directories(dir);
    write_file(dir / "agent-sidecar.scenario.json", kHangsBeforeReading.dump());
    return dir;
  };
  const char* own_path = std::getenv("PATH");
  const std::string path_value = kFixtures.string() + ":" + (own_path ? own_path : "/usr/bin:/bin");
  // Sidecars orphaned by a host killed outright come to this process, which can tell they ended.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  SidecarSweeper sweeper;

  {
    SCOPED_TRACE("agent_shutdown, then SIGTERM");
    HostProcess host(bin / "quarn-dashboard-host", home, path_value, tmp.path() / "host-1.err");
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(host.read_address()) << read_file(tmp.path() / "host-1.err");

    Sidecars stopped = start_hung_sidecars(host, hung_project("hung-1"), tracked, sweeper);
    const auto deadline = Clock::now() + 60s;
    for (const auto& id : stopped.ids) {
      PendingCall shutdown(host, "agent_shutdown", json{{"sessionId", id}});
      auto answer = shutdown.answer(deadline);
      ASSERT_TRUE(answer) << "agent_shutdown was not answered for " << id;
      EXPECT_EQ(answer->dump(), R"({"ok":true,"value":null})");
    }
    expect_all_ended(stopped.pids, "agent_shutdown");

    Sidecars running = start_hung_sidecars(host, hung_project("hung-2"), tracked, sweeper);
    host.signal(SIGTERM);
    EXPECT_EQ(host.wait_exit(), 0);
    // Every sidecar this host started, whatever state it was left in.
    std::vector<pid_t> all = stopped.pids;
    all.insert(all.end(), running.pids.begin(), running.pids.end());
    expect_all_ended(all, "the host ended on SIGTERM");
  }
  {
    SCOPED_TRACE("kill -9");
    HostProcess host(bin / "quarn-dashboard-host", home, path_value, tmp.path() / "host-2.err");
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(host.read_address()) << read_file(tmp.path() / "host-2.err");
    Sidecars running = start_hung_sidecars(host, hung_project("hung-3"), tracked, sweeper);
    host.signal(SIGKILL);
    EXPECT_EQ(host.wait_exit(), -1);
    expect_all_ended(running.pids, "the host was killed");
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}
