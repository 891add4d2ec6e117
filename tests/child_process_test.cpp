/*
 * Tests for shell/child_process. They cover find_program's PATH search, environment_with,
 * ExitStatus text, run_to_completion (which starts a child, feeds its standard input and collects
 * both outputs and the status), and StreamingChild (which hands output and the end to a sink as
 * ChildEvents and can be written to, closed and killed). Children read /proc/self/status and
 * /proc/self/fd to show their signal mask, ignored signals and open descriptors. Children started
 * with end_with_parent are checked by running this test binary again as a helper under a subreaper
 * and killing it.
 */
#include "shell/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "test_support.h"

using namespace quarn;
using namespace quarn::child;
using quarn::testing::TempDir;
using quarn::testing::write_file;

namespace {

// Writes the script, then sets mode 0755 so that exec and the PATH search treat it as a program.
void make_executable(const std::filesystem::path& p, const std::string& body = "#!/bin/sh\nexit 0\n") {
  write_file(p, body);
  ::chmod(p.c_str(), 0755);
}

// Runs the script with /bin/sh -c, passing "sh" as $0 so that extra arguments become $1, $2 and so
// on; the environment holds only a fixed PATH.
SpawnRequest sh(const std::string& script, std::vector<std::string> extra = {}) {
  SpawnRequest spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", script, "sh"};
  for (auto& e : extra) spec.args.push_back(std::move(e));
  spec.env = {"PATH=/usr/bin:/bin"};
  return spec;
}

// Collects a streaming child's events; waits for the end without sleeping.
struct Events {
  // The mutex guards every field; the test reads events only while holding it.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<ChildEvent> events;
  bool concurrent = false;
  int inside = 0;

  // The sink appends each event under the lock and wakes every waiter.
  EventSink sink() {
    return [this](ChildEvent e) {
      std::unique_lock<std::mutex> lock(mutex);
      if (++inside > 1) concurrent = true;
      events.push_back(std::move(e));
      --inside;
      cv.notify_all();
    };
  }
  // Returns true once the last event is Terminated, which assumes nothing arrives after it;
  // returns false after timeout_ms.
  bool wait_terminated(int timeout_ms = 10000) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                       [&] { return !events.empty() && events.back().kind == ChildEvent::Kind::Terminated; });
  }
  // Returns true once the Stdout events joined so far contain the text, or false after the
  // timeout.
  bool wait_stdout_contains(const std::string& text, int timeout_ms = 10000) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                       [&] { return joined(ChildEvent::Kind::Stdout).find(text) != std::string::npos; });
  }
  // Takes no lock itself; callers hold mutex while calling it or count.
  std::string joined(ChildEvent::Kind kind) const {
    std::string out;
    for (const auto& e : events)
      if (e.kind == kind) out += e.data;
    return out;
  }
  int count(ChildEvent::Kind kind) const {
    int n = 0;
    for (const auto& e : events) n += e.kind == kind;
    return n;
  }
};

}  // namespace

TEST(FindProgram, WalksAbsoluteEntriesOnly) {
  TempDir tmp;
  auto a = tmp.path() / "a";
  auto b = tmp.path() / "b";
  auto plain = tmp.path() / "plain";
  auto dir = tmp.path() / "dir";
  make_executable(a / "tool");
  make_executable(b / "tool");
  write_file(plain / "tool", "not executable");
  std::filesystem::create_directories(dir / "tool");  // a directory named like the program

  // A relative entry that does hold the program, seen from the working directory.
  std::filesystem::path old_cwd = std::filesystem::current_path();
  // Moving into a makes the relative entry "." able to find tool, so the case that skips relative
  // entries means something.
  std::filesystem::current_path(a);
  struct Case {
    const char* name;
    std::string path_value;
    std::string program;
    std::optional<std::string> expect;
  } cases[] = {
      {"first match wins", a.string() + ":" + b.string(), "tool", (a / "tool").string()},
      {"empty entries skipped", "::" + b.string(), "tool", (b / "tool").string()},
      {"relative entries skipped", ".:" + b.string(), "tool", (b / "tool").string()},
      {"only relative and empty", ".::", "tool", std::nullopt},
      {"non-executable file skipped", plain.string() + ":" + b.string(), "tool", (b / "tool").string()},
      {"directory skipped", dir.string() + ":" + b.string(), "tool", (b / "tool").string()},
      {"trailing slash entry", a.string() + "/", "tool", (a / "tool").string()},
      {"not found", plain.string(), "tool", std::nullopt},
      {"empty PATH", "", "tool", std::nullopt},
      {"name with a slash is never looked up", a.string(), "./tool", std::nullopt},
      {"empty name", a.string(), "", std::nullopt},
  };
  // find_program is given the PATH text directly and returns the full path, or nullopt.
  for (const auto& c : cases) EXPECT_EQ(find_program(c.program, c.path_value), c.expect) << c.name;
  // Restores the working directory so later tests are not affected.
  std::filesystem::current_path(old_cwd);
}

TEST(EnvironmentWith, ReplacesOrAppends) {
  ::setenv("QUARN_CP_TEST", "old", 1);
  // The current environment comes back with the variable's old entry replaced.
  auto env = environment_with("QUARN_CP_TEST", "new");
  EXPECT_EQ(std::count(env.begin(), env.end(), "QUARN_CP_TEST=new"), 1);
  EXPECT_EQ(std::count(env.begin(), env.end(), "QUARN_CP_TEST=old"), 0);
  ::unsetenv("QUARN_CP_TEST");
  env = environment_with("QUARN_CP_TEST", "v");
  // A variable absent from the environment is appended last.
  EXPECT_EQ(env.back(), "QUARN_CP_TEST=v");
}

TEST(ExitStatusText, CodeAndSignal) {
  EXPECT_EQ((ExitStatus{2, std::nullopt}).text(), "exit status: 2");
  EXPECT_EQ((ExitStatus{std::nullopt, SIGKILL}).text(), "signal: 9 (SIGKILL)");
  EXPECT_FALSE((ExitStatus{std::nullopt, SIGKILL}).success());
  EXPECT_TRUE((ExitStatus{0, std::nullopt}).success());
}

TEST(RunToCompletion, CapturesOutputsAndExitCode) {
  // Exit code 3 is reported as a code with no signal.
  auto r = run_to_completion(sh("printf out; printf err >&2; exit 3"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->stdout_bytes, "out");
  EXPECT_EQ(r->stderr_bytes, "err");
  EXPECT_EQ(r->status.code, 3);
  EXPECT_FALSE(r->status.signal);
}

TEST(RunToCompletion, ReportsTheKillingSignal) {
  // The shell kills itself, so the status carries SIGTERM and no code.
  auto r = run_to_completion(sh("kill -TERM $$"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->status.code);
  EXPECT_EQ(r->status.signal, SIGTERM);
}

TEST(RunToCompletion, ArgumentsEnvironmentAndDirectoryAreTakenAsGiven) {
  TempDir tmp;
  // Spaces, shell metacharacters and an empty argument must reach the child literally, each one
  // printed followed by '|'.
  auto spec =
      sh("printf '%s|' \"$@\"; printf '%s|' \"$PWD\" \"$ONLY\"; env | wc -l >&2", {"-x", "a b", "$HOME;`id`", ""});
  spec.cwd = tmp.path();
  // The environment is replaced wholesale, so ONLY is the only variable given.
  spec.env = {"ONLY=1"};
  auto r = run_to_completion(spec);
  ASSERT_TRUE(r.ok()) << r.error();
  // PWD is compared with the canonical path, since the temporary path may pass through a symlink.
  EXPECT_EQ(r->stdout_bytes, "-x|a b|$HOME;`id`||" + std::filesystem::canonical(tmp.path()).string() + "|1|");
}

TEST(RunToCompletion, FeedsStandardInput) {
  // Holds 300000 bytes.
  std::string input(300000, 'x');  // more than a pipe holds, while the child also writes
  auto r = run_to_completion(sh("cat; cat /dev/null"), input);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->stdout_bytes, input);
  auto empty = run_to_completion(sh("wc -c"));
  ASSERT_TRUE(empty.ok());
  // wc may pad its count with spaces, so the first non-space character must be the '0' of an empty
  // input.
  EXPECT_EQ(empty->stdout_bytes.find_first_not_of(" "), empty->stdout_bytes.find('0'));
}

TEST(RunToCompletion, LargeOutputOnBothStreamsDoesNotStall) {
  // Standard error is filled first: a reader that only waits on standard output would never
  // finish.
  auto r =
      run_to_completion(sh("head -c 1000000 /dev/zero >&2; head -c 2000000 /dev/zero; head -c 500000 /dev/zero >&2"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->stdout_bytes.size(), 2000000u);
  EXPECT_EQ(r->stderr_bytes.size(), 1500000u);
  EXPECT_EQ(r->status.code, 0);
}

TEST(RunToCompletion, StartFailureIsAnError) {
  SpawnRequest spec;
  spec.program = "/nonexistent/program";
  auto r = run_to_completion(spec);
  ASSERT_FALSE(r.ok());
  // A missing program fails at start, with the errno text and number in this form.
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");

  TempDir tmp;
  auto spec2 = sh("true");
  spec2.cwd = tmp.path() / "missing";
  // A missing working directory also makes the start fail.
  EXPECT_FALSE(run_to_completion(spec2).ok());
}

TEST(RunToCompletion, ChildHasDefaultSigpipeAndNoStrayDescriptors) {
  // SIGPIPE is ignored here, so the check below shows the child has its default disposition back.
  ignore_sigpipe();
  // Descriptors this test process was given by whoever started it are not ours to judge.
  std::set<std::string> inherited{"0", "1", "2", "3"};
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) inherited.insert(e.path().filename());
  // Another child holding pipes while this one starts: none of its pipe ends may leak in.
  Events events;
  // The holder keeps its pipes open while the next child is started.
  auto holder = StreamingChild::spawn(sh("exec cat"), events.sink());
  ASSERT_TRUE(holder.ok()) << holder.error();

  auto r = run_to_completion(sh("grep SigIgn /proc/self/status; ls /proc/self/fd"));
  ASSERT_TRUE(r.ok()) << r.error();
  // SigIgn is a hexadecimal mask; SIGPIPE (13) is bit 12.
  auto line_end = r->stdout_bytes.find('\n');
  std::string mask = r->stdout_bytes.substr(r->stdout_bytes.find(':') + 1, line_end);
  // The mask after the colon is read as hexadecimal; bit SIGPIPE - 1 must be clear.
  EXPECT_EQ(std::stoull(mask, nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u) << r->stdout_bytes;
  // ls itself opens one descriptor (3) for the directory it lists.
  std::istringstream listed(r->stdout_bytes.substr(line_end + 1));
  int count = 0;
  // Each descriptor ls lists in the child must already be known to this process.
  for (std::string fd; std::getline(listed, fd); ++count)
    EXPECT_TRUE(inherited.count(fd)) << "leaked descriptor " << fd;
  // At least 0, 1, 2 and ls's own descriptor.
  EXPECT_GE(count, 4);
}

TEST(StreamingChild, EchoesInputAndEndsWithTerminated) {
  Events events;
  auto child = StreamingChild::spawn(sh("while read line; do echo \"got $line\"; echo \"e $line\" >&2; done; exit 7"),
                                     events.sink());
  ASSERT_TRUE(child.ok()) << child.error();
  ASSERT_TRUE((*child)->write_stdin("one\ntwo\n").ok());
  // Output is awaited before close_stdin; after that the read loop ends and the shell exits with
  // 7.
  ASSERT_TRUE(events.wait_stdout_contains("got two\n"));
  (*child)->close_stdin();
  ASSERT_TRUE(events.wait_terminated());
  std::lock_guard<std::mutex> lock(events.mutex);
  EXPECT_EQ(events.joined(ChildEvent::Kind::Stdout), "got one\ngot two\n");
  EXPECT_EQ(events.joined(ChildEvent::Kind::Stderr), "e one\ne two\n");
  EXPECT_EQ(events.count(ChildEvent::Kind::Terminated), 1);
  EXPECT_EQ(events.events.back().exit_code, 7);
  // The sink was never entered twice at once.
  EXPECT_FALSE(events.concurrent);
}

// All 3000000 stdout bytes and 700000 stderr bytes must be delivered before Terminated, with no
// Error event.
TEST(StreamingChild, AllOutputArrivesBeforeTerminated) {
  Events events;
  auto child =
      StreamingChild::spawn(sh("head -c 3000000 /dev/zero; head -c 700000 /dev/zero >&2; exit 0"), events.sink());
  ASSERT_TRUE(child.ok());
  ASSERT_TRUE(events.wait_terminated());
  std::lock_guard<std::mutex> lock(events.mutex);
  EXPECT_EQ(events.joined(ChildEvent::Kind::Stdout).size(), 3000000u);
  EXPECT_EQ(events.joined(ChildEvent::Kind::Stderr).size(), 700000u);
  EXPECT_EQ(events.events.back().exit_code, 0);
  EXPECT_EQ(events.count(ChildEvent::Kind::Error), 0);
}

TEST(StreamingChild, KillEndsWithoutExitCodeAndIsSafeAfterwards) {
  Events events;
  auto child = StreamingChild::spawn(sh("echo ready; exec sleep 1000"), events.sink());
  ASSERT_TRUE(child.ok());
  ASSERT_TRUE(events.wait_stdout_contains("ready"));
  (*child)->kill();
  ASSERT_TRUE(events.wait_terminated());
  {
    std::lock_guard<std::mutex> lock(events.mutex);
    EXPECT_FALSE(events.events.back().exit_code);
  }
  (*child)->kill();  // reaped: no signal is sent to a pid that may belong to someone else now
  (*child)->kill();
  std::lock_guard<std::mutex> lock(events.mutex);
  // The repeated kills added no second Terminated event.
  EXPECT_EQ(events.count(ChildEvent::Kind::Terminated), 1);
}

TEST(StreamingChild, WriteAfterExitIsAnErrorNotASignal) {
  Events events;
  auto child = StreamingChild::spawn(sh("exit 0"), events.sink());
  ASSERT_TRUE(child.ok());
  ASSERT_TRUE(events.wait_terminated());
  // The child has exited, so the write fails with the broken-pipe error text rather than ending
  // the test through a signal.
  auto written = (*child)->write_stdin("hello\n");
  ASSERT_FALSE(written.ok());
  EXPECT_NE(written.error().find("Broken pipe (os error 32)"), std::string::npos) << written.error();
  (*child)->close_stdin();
  auto closed = (*child)->write_stdin("x");
  ASSERT_FALSE(closed.ok());
  // After close_stdin, writes fail with a message of their own.
  EXPECT_EQ(closed.error(), "the child's standard input is closed");
}

TEST(StreamingChild, DestroyingKillsAndDeliversTheEnd) {
  Events events;
  {
    auto child = StreamingChild::spawn(sh("echo ready; exec sleep 1000"), events.sink());
    ASSERT_TRUE(child.ok());
    ASSERT_TRUE(events.wait_stdout_contains("ready"));
  }
  // Checked right after the scope ends: destroying the handle killed the child, and the Terminated
  // event had already arrived.
  std::lock_guard<std::mutex> lock(events.mutex);
  ASSERT_FALSE(events.events.empty());
  EXPECT_EQ(events.events.back().kind, ChildEvent::Kind::Terminated);
  EXPECT_FALSE(events.events.back().exit_code);
}

TEST(StreamingChild, SinkMayDropTheHandle) {
  std::mutex mutex;
  std::condition_variable cv;
  std::unique_ptr<StreamingChild> child;
  bool dropped = false;
  bool terminated = false;
  // The child speaks only after it is told to.
  auto spawned = StreamingChild::spawn(sh("read go; echo ready; exec sleep 1000"), [&](ChildEvent e) {
    std::unique_ptr<StreamingChild> victim;
    std::lock_guard<std::mutex> lock(mutex);
    if (e.kind == ChildEvent::Kind::Stdout && child) {
      victim = std::move(child);
      victim.reset();  // on a reader thread, inside the sink
      dropped = true;
    }
    if (e.kind == ChildEvent::Kind::Terminated) terminated = true;
    cv.notify_all();
  });
  ASSERT_TRUE(spawned.ok());
  {
    // The handle is in place before the child is told to speak; the sink cannot drop it while the
    // write is still under way, since it takes the same lock first.
    std::lock_guard<std::mutex> lock(mutex);
    child = std::move(*spawned);
    ASSERT_TRUE(child->write_stdin("go\n").ok());
  }
  std::unique_lock<std::mutex> lock(mutex);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return dropped && terminated; }));
}

TEST(StreamingChild, GrandchildHoldingThePipeDoesNotDelayTheEnd) {
  TempDir tmp;
  auto pidfile = tmp.path() / "grandchild.pid";
  Events events;
  // The background sleep inherits the output pipe, but Terminated must come when the shell exits
  // with 4, not when the pipe closes.
  auto child = StreamingChild::spawn(sh("echo before; sleep 1000 & echo $! > \"$1\"; exit 4", {pidfile.string()}),
                                     events.sink());
  ASSERT_TRUE(child.ok());
  bool ended = events.wait_terminated();
  std::string pid_text = quarn::testing::read_file(pidfile);
  // The grandchild is killed before the assertion so that it is cleaned up even when the test
  // fails.
  if (!pid_text.empty()) ::kill(std::stoi(pid_text), SIGKILL);
  ASSERT_TRUE(ended);
  std::lock_guard<std::mutex> lock(events.mutex);
  EXPECT_EQ(events.joined(ChildEvent::Kind::Stdout), "before\n");
  EXPECT_EQ(events.events.back().exit_code, 4);
}

// ---- children tied to this process's life ----

TEST(TiedChild, StartsLikeAnyOtherChild) {
  ignore_sigpipe();
  TempDir tmp;
  make_executable(tmp.path() / "plain", "#!/bin/sh\nexit 0\n");
  ::chmod((tmp.path() / "plain").c_str(), 0644);
  std::set<std::string> inherited{"0", "1", "2", "3"};
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) inherited.insert(e.path().filename());

  // Tied and untied children must behave the same way.
  for (bool tied : {false, true}) {
    SCOPED_TRACE(tied ? "tied" : "not tied");
    auto spec =
        sh("printf '%s|' \"$@\" \"$PWD\" \"$ONLY\"; grep -E '^Sig(Blk|Ign)' /proc/self/status >&2; ls /proc/self/fd "
           ">&2; exit 5",
           {"-x", "a b", ""});
    spec.cwd = tmp.path();
    spec.env = {"ONLY=1", "PATH=/usr/bin:/bin"};
    spec.end_with_parent = tied;
    auto r = run_to_completion(spec, "ignored input");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->stdout_bytes, "-x|a b||" + std::filesystem::canonical(tmp.path()).string() + "|1|");
    EXPECT_EQ(r->status.code, 5);
    // No signal blocked (the forking thread blocks them all) and SIGPIPE not ignored.
    std::istringstream status(r->stderr_bytes);
    std::string line;
    std::getline(status, line);
    // The first line is SigBlk, which must be zero; the next line is SigIgn.
    EXPECT_EQ(std::stoull(line.substr(line.find(':') + 1), nullptr, 16), 0u) << line;
    std::getline(status, line);
    EXPECT_EQ(std::stoull(line.substr(line.find(':') + 1), nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u) << line;
    // No descriptor of ours leaks in (ls opens 3 for the directory it lists).
    for (std::string fd; std::getline(status, fd);) EXPECT_TRUE(inherited.count(fd)) << "leaked descriptor " << fd;

    struct Failure {
      std::string program;
      std::filesystem::path cwd;
      std::string error;
    };
    // Start failures: a missing program, a missing working directory, and a file without execute
    // permission; each must report its errno text.
    const Failure failures[] = {
        {"/nonexistent/program", {}, "No such file or directory (os error 2)"},
        {"/bin/sh", tmp.path() / "missing", "No such file or directory (os error 2)"},
        {(tmp.path() / "plain").string(), {}, "Permission denied (os error 13)"},
    };
    for (const auto& f : failures) {
      SpawnRequest failing;
      failing.program = f.program;
      failing.cwd = f.cwd;
      failing.end_with_parent = tied;
      auto failed = run_to_completion(failing);
      ASSERT_FALSE(failed.ok()) << f.program;
      EXPECT_EQ(failed.error(), f.error) << f.program;
    }
  }
}

namespace {

// Names the file the helper writes pids into; when it is set, the run is the helper's.
const char* kTiedPidsVariable = "QUARN_TIED_CHILD_PIDS";

// Polls waitpid without blocking every 5 ms for up to 60 s; returns true once the pid is reaped,
// with its status stored in *status.
bool ended_within_a_minute(pid_t pid, int* status) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    if (::waitpid(pid, status, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace

// Not a test of its own: the parent process for TiedChild.EndsWhenItsParentIsKilled, which runs
// this binary again for this case alone. Starts two children that sleep, one tied to this process
// and one not, writes their pids to the file the variable names, and waits to be killed.
TEST(TiedChild, DISABLED_ParentThatWaitsToBeKilled) {
  const char* pids_file = std::getenv(kTiedPidsVariable);
  // Skipped in a normal run, where the variable is unset.
  if (!pids_file) GTEST_SKIP() << "run by TiedChild.EndsWhenItsParentIsKilled";
  Events tied_events;
  Events free_events;
  auto tied_spec = sh("exec sleep 1000");
  tied_spec.end_with_parent = true;
  auto tied = StreamingChild::spawn(tied_spec, tied_events.sink());
  auto untied = StreamingChild::spawn(sh("exec sleep 1000"), free_events.sink());
  ASSERT_TRUE(tied.ok() && untied.ok());
  // The pids are written to a side file and renamed into place, so the polling parent never reads
  // a half-written file.
  const std::string partial = std::string(pids_file) + ".partial";
  write_file(partial, std::to_string((*tied)->pid()) + " " + std::to_string((*untied)->pid()));
  std::filesystem::rename(partial, pids_file);
  // Waits until the parent kills this helper.
  for (;;) ::pause();
}

TEST(TiedChild, EndsWhenItsParentIsKilled) {
  TempDir tmp;
  const auto pids_file = tmp.path() / "pids";
  // The helper's orphans come to this process, which can then tell how they ended.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  std::vector<std::string> env_text;
  // The helper gets this process's environment plus the variable naming the pids file.
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  env_text.push_back(std::string(kTiedPidsVariable) + "=" + pids_file.string());
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args_text = {"child_process_test",
                                        "--gtest_filter=TiedChild.DISABLED_ParentThatWaitsToBeKilled",
                                        "--gtest_also_run_disabled_tests"};
  std::vector<char*> argv;
  for (auto& a : args_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The helper's standard output goes to /dev/null, keeping its test output out of this run's
  // output.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t helper = -1;
  // /proc/self/exe runs this same binary again, filtered to the helper case with disabled tests
  // enabled.
  ASSERT_EQ(::posix_spawn(&helper, "/proc/self/exe", &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);

  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls up to 60 s for the file, which appears only once the rename is complete.
  while (!std::filesystem::exists(pids_file) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  pid_t tied = -1, untied = -1;
  // If the file never appeared, tied stays -1; the helper is still killed and reaped before the
  // assertion fails.
  std::istringstream(std::filesystem::exists(pids_file) ? quarn::testing::read_file(pids_file) : "") >> tied >> untied;
  ::kill(helper, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(helper, &status, 0), helper);
  ASSERT_GT(tied, 0) << "the helper never wrote its children's pids";

  // The tied child was killed with its parent.
  bool tied_ended = ended_within_a_minute(tied, &status);
  EXPECT_TRUE(tied_ended);
  if (tied_ended) {
    // A tied child must have been ended by SIGKILL.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  }
  // The other one, which the same kill reached no sooner, still runs until it is ended here.
  EXPECT_EQ(::waitpid(untied, &status, WNOHANG), 0);
  // Kills and reaps whichever of the two children is still running.
  for (pid_t left : {tied, untied}) {
    if (::waitpid(left, &status, WNOHANG) != 0) continue;
    ::kill(left, SIGKILL);
    ::waitpid(left, &status, 0);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}
