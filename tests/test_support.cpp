/*
 * Implements the shared test helpers: a self-removing temporary directory, a forked child whose
 * standard output is collected, polling and file helpers, and a main-thread queue that the test
 * drains itself. TestShell points its context's post_main at that queue, so work posted by the
 * dispatcher runs only inside run_until, on the test's own thread. try_call dispatches a call,
 * then drains the queue until the call's resolve stores an answer or the time-out passes. call
 * wraps try_call and fails the test when no answer came.
 */
#include "test_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "setup.h"

namespace quarn::testing {

TempDir::TempDir() {
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  for (;;) {
    // A random suffix is tried again and again; create_directory returns false when the name
    // already exists, so the loop only stops on a directory it made itself.
    auto candidate = base / ("quarn-test-" + std::to_string(rd()));
    std::error_code ec;
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = candidate;
      break;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only directories behind; give write permission back before removing.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec); !ec && it != decltype(it){};
       it.increment(ec)) {
    // Symlinks are skipped because permissions follows them and would change targets outside the
    // tree.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   ec);
  }
  std::filesystem::remove_all(path_, ec);
}

bool ChildRun::exited_zero() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

ChildRun run_child(const std::filesystem::path& program, const std::string& name, const std::string& argument,
                   const std::vector<std::pair<std::string, std::string>>& environment) {
  ChildRun run;
  int out[2];
  // O_CLOEXEC keeps the pipe ends from leaking into the exec'd program; dup2 gives descriptor 1 a
  // copy without that flag, so only standard output survives exec.
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2 failed";
    return run;
  }
  pid_t child = ::fork();
  if (child < 0) {
    ADD_FAILURE() << "fork failed";
    ::close(out[0]);
    ::close(out[1]);
    return run;
  }
  if (child == 0) {
    ::dup2(out[1], 1);
    // setenv runs after fork, so only the child's environment changes, never the test process's.
    for (const auto& [key, value] : environment) ::setenv(key.c_str(), value.c_str(), 1);
    ::execl(program.c_str(), name.c_str(), argument.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  char buffer[4096];
  // read returns 0 only once every write end is closed, which is why the parent closed its own
  // copy first; EINTR retries, while other errors stop reading with what was collected.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    run.output.append(buffer, static_cast<size_t>(n));
  }
  ::close(out[0]);
  // status keeps -1 if waitpid fails for a reason other than EINTR.
  while (::waitpid(child, &run.status, 0) < 0 && errno == EINTR) {
  }
  return run;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

void MainQueue::post(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(fn));
  }
  cv_.notify_all();
}

bool MainQueue::run_until(const std::function<bool()>& done, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    std::function<void()> fn;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // At the deadline with nothing queued, done() is asked once more so that a condition met by
      // the last task still counts.
      if (!cv_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) return done();
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    // The task runs outside the lock, so it may post further work without deadlocking.
    fn();
  }
  return true;
}

TestShell::TestShell(const std::filesystem::path& data_dir) {
  ctx.paths.data_dir = data_dir;
  ctx.paths.log_dir = data_dir / "logs";
  // A closed local port: the embedding warm-up started by set-up never leaves the machine.
  ctx.model_hub_url = "http://127.0.0.1:9";
  ctx.post_main = [this](std::function<void()> fn) { main.post(std::move(fn)); };
  ctx.emit = [](const std::string&, const std::string&) {};
}

std::optional<Answer> TestShell::try_call(const std::string& name, const std::string& args_json, int timeout_ms) {
  // Shared ownership keeps the slot alive if resolve fires after a time-out has already returned.
  auto answer = std::make_shared<std::optional<Answer>>();
  Call call;
  call.name = name;
  // Read as the hosts read a call's body.
  call.args = parse_json_limited(args_json);
  call.resolve = [answer](Answer a) { *answer = std::move(a); };
  // An unknown name is answered at once with the not-found text, and the queue is never run.
  if (!dispatcher().dispatch(ctx, std::move(call))) return Answer{false, json(command_not_found_text(name)).dump()};
  main.run_until([&] { return answer->has_value(); }, timeout_ms);
  return *answer;
}

Answer TestShell::call(const std::string& name, const std::string& args_json, int timeout_ms) {
  auto answer = try_call(name, args_json, timeout_ms);
  if (!answer) {
    ADD_FAILURE() << "call " << name << " was not answered";
    return Answer{false, "\"unanswered\""};
  }
  return *answer;
}

}  // namespace quarn::testing
