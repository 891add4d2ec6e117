#include "shell/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "shell/search_path.h"
#include "util/errors.h"
#include "util/file_io.h"

extern char** environ;

namespace quarn::child {

namespace {

struct Pipe {
  Fd read;
  Fd write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return err("failed to create a pipe: " + os_error_text(errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

void set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// posix_spawn attributes and file actions, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attr() { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

ExitStatus status_from_wait(int raw) {
  ExitStatus s;
  if (WIFEXITED(raw))
    s.code = WEXITSTATUS(raw);
  else if (WIFSIGNALED(raw))
    s.signal = WTERMSIG(raw);
  return s;
}

ExitStatus reap(pid_t pid) {
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0) {
    if (errno != EINTR) return ExitStatus{};
  }
  return status_from_wait(raw);
}

// ---- children tied to this process's life ----

// Everything a forked child needs before its exec, prepared by the parent: after fork the child
// may only make async-signal-safe calls and allocates nothing.
struct ExecPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* cwd;  // null: this process's
  int fds[3];       // become the child's 0, 1 and 2
  int report_fd;    // close-on-exec; gets the error number when the child fails before its exec
  pid_t parent;
};

[[noreturn]] void report_and_exit(int report_fd, int error) {
  ssize_t written = ::write(report_fd, &error, sizeof error);
  (void)written;
  ::_exit(127);
}

// Runs in the forked child, up to the exec.
[[noreturn]] void exec_forked_child(const ExecPlan& plan) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) report_and_exit(plan.report_fd, errno);
  // The parent may have ended before the signal was asked for: then it would never come.
  if (::getppid() != plan.parent) ::_exit(127);
  // Every signal is blocked (the forking thread blocks them all). No handler of the parent may run
  // here, so handled signals go back to their default before the mask is lifted; SIGPIPE too,
  // which the parent ignores and an exec would keep ignored.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction current {};
    if (sig == SIGKILL || sig == SIGSTOP || ::sigaction(sig, nullptr, &current) != 0) continue;
    if (sig == SIGPIPE || (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN))
      ::sigaction(sig, &default_action, nullptr);
  }
  for (int target = 0; target < 3; ++target) {
    const int fd = plan.fds[target];
    if (fd == target) {
      // Already in place: only the close-on-exec flag has to go.
      int flags = ::fcntl(fd, F_GETFD);
      if (flags < 0 || ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) != 0) report_and_exit(plan.report_fd, errno);
    } else if (::dup2(fd, target) < 0) {
      report_and_exit(plan.report_fd, errno);
    }
  }
  if (plan.cwd && ::chdir(plan.cwd) != 0) report_and_exit(plan.report_fd, errno);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan.program, plan.argv, plan.envp);
  report_and_exit(plan.report_fd, errno);
}

// Forks and execs `plan`; answers once the exec has happened or failed, with the failure's text.
Result<pid_t> fork_and_exec(ExecPlan plan) {
  auto report = make_pipe();
  if (!report) return report.take_error();
  plan.report_fd = report->write.get();
  plan.parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) return err(os_error_text(errno));
  if (pid == 0) exec_forked_child(plan);
  report->write.reset();
  // The exec closes the report pipe (end of file); a failure before it sends its error number.
  int error = 0;
  ssize_t got;
  do {
    got = ::read(report->read.get(), &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof error)) {
    reap(pid);
    return err(os_error_text(error));
  }
  return pid;
}

// The one thread that forks the children tied to this process's life. The kernel sends a child's
// parent-death signal when the thread that forked it ends, so that thread must live as long as the
// process; it keeps every signal blocked, so none is handled in a child before its exec.
class ForkThread {
 public:
  static Result<pid_t> run(std::function<Result<pid_t>()> job) {
    static const std::shared_ptr<Queue> queue = start();
    if (!queue) return err("failed to start the thread that starts child processes");
    auto task = std::make_shared<std::packaged_task<Result<pid_t>()>>(std::move(job));
    auto result = task->get_future();
    {
      std::lock_guard<std::mutex> lock(queue->mutex);
      queue->jobs.emplace_back([task] { (*task)(); });
    }
    queue->cv.notify_one();
    return result.get();
  }

 private:
  struct Queue {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> jobs;
  };

  static std::shared_ptr<Queue> start() {
    auto queue = std::make_shared<Queue>();
    try {
      // The thread holds the queue itself: it outlives every static, up to the process's end.
      std::thread([queue] {
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
        for (;;) {
          std::function<void()> job;
          {
            std::unique_lock<std::mutex> lock(queue->mutex);
            queue->cv.wait(lock, [&] { return !queue->jobs.empty(); });
            job = std::move(queue->jobs.front());
            queue->jobs.pop_front();
          }
          job();
        }
      }).detach();
    } catch (const std::system_error&) {
      return nullptr;
    }
    return queue;
  }
};

// The argument and environment vectors of `spec` as the system takes them (null-terminated),
// pointing into strings of their own.
class ExecArguments {
 public:
  explicit ExecArguments(const SpawnRequest& spec) : args_(1, spec.program), env_(spec.env) {
    args_.insert(args_.end(), spec.args.begin(), spec.args.end());
    for (auto& a : args_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    for (auto& e : env_) envp_.push_back(e.data());
    envp_.push_back(nullptr);
  }
  ExecArguments(const ExecArguments&) = delete;
  ExecArguments& operator=(const ExecArguments&) = delete;
  char* const* argv() const { return argv_.data(); }
  char* const* envp() const { return envp_.data(); }

 private:
  std::vector<std::string> args_;
  std::vector<std::string> env_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

Result<pid_t> spawn_tied_process(const SpawnRequest& spec, int in_fd, int out_fd, int err_fd) {
  ExecArguments exec_args(spec);
  ExecPlan plan{spec.program.c_str(),
                exec_args.argv(),
                exec_args.envp(),
                spec.cwd.empty() ? nullptr : spec.cwd.c_str(),
                {in_fd, out_fd, err_fd},
                -1,
                -1};
  return ForkThread::run([&plan] { return fork_and_exec(plan); });
}

// Starts `spec` with the given descriptors as its standard input, output and error. The pipe ends
// are close-on-exec; dup2 onto 0, 1 and 2 clears that flag for the copies only.
Result<pid_t> spawn_process(const SpawnRequest& spec, int in_fd, int out_fd, int err_fd) {
  ignore_sigpipe();
  // The system takes C strings: a NUL inside one would silently cut it short, so that the child
  // would see another path or argument than the one asked for.
  auto holds_nul = [](std::string_view text) { return text.find('\0') != std::string_view::npos; };
  bool refused = holds_nul(spec.program) || holds_nul(spec.cwd.native());
  for (const auto& a : spec.args) refused |= holds_nul(a);
  for (const auto& e : spec.env) refused |= holds_nul(e);
  if (refused) return err("a path, argument or environment entry holds a NUL character: " + os_error_text(EINVAL));
  if (spec.end_with_parent) return spawn_tied_process(spec, in_fd, out_fd, err_fd);

  SpawnSetup setup;
  int rc = 0;
  rc |= ::posix_spawn_file_actions_adddup2(setup.actions(), in_fd, STDIN_FILENO);
  rc |= ::posix_spawn_file_actions_adddup2(setup.actions(), out_fd, STDOUT_FILENO);
  rc |= ::posix_spawn_file_actions_adddup2(setup.actions(), err_fd, STDERR_FILENO);
  if (!spec.cwd.empty()) rc |= ::posix_spawn_file_actions_addchdir_np(setup.actions(), spec.cwd.c_str());

  // The child starts with the default SIGPIPE action (ignored dispositions survive exec) and with
  // no signal blocked, whatever the spawning thread had.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t mask;
  sigemptyset(&mask);
  rc |= ::posix_spawnattr_setsigdefault(setup.attr(), &defaults);
  rc |= ::posix_spawnattr_setsigmask(setup.attr(), &mask);
  rc |= ::posix_spawnattr_setflags(setup.attr(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  if (rc != 0) return err("failed to prepare the child process");

  ExecArguments exec_args(spec);
  pid_t pid = -1;
  int spawn_rc =
      ::posix_spawn(&pid, spec.program.c_str(), setup.actions(), setup.attr(), exec_args.argv(), exec_args.envp());
  if (spawn_rc != 0) return err(os_error_text(spawn_rc));
  return pid;
}

}  // namespace

void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGPIPE, &sa, nullptr);
  });
}

namespace {

// Where `name` would be under a searched PATH entry.
std::string program_under(std::string_view entry, std::string_view name) {
  std::string candidate(entry);
  if (candidate.back() != '/') candidate += '/';
  candidate += name;
  return candidate;
}

bool is_looked_up(std::string_view name) { return !name.empty() && name.find('/') == std::string_view::npos; }

}  // namespace

std::optional<std::string> find_program(std::string_view name, std::string_view path_value) {
  if (!is_looked_up(name)) return std::nullopt;
  for (std::string_view entry : path_entries(path_value)) {
    if (!is_searched_entry(entry)) continue;
    std::string candidate = program_under(entry, name);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0)
      return candidate;
  }
  return std::nullopt;
}

int find_program_error(std::string_view name, std::string_view path_value) {
  if (!is_looked_up(name)) return ENOENT;
  for (std::string_view entry : path_entries(path_value)) {
    if (!is_searched_entry(entry)) continue;
    std::string candidate = program_under(entry, name);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) != 0) continue;
    // Only a regular file can be executed; the system refuses anything else with EACCES.
    if (!S_ISREG(st.st_mode)) return EACCES;
    if (::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) != 0) return errno;
    return EACCES;  // made executable since the lookup: what the lookup saw stands
  }
  return ENOENT;
}

std::vector<std::string> environment_with(const std::string& key, const std::string& value) {
  std::vector<std::string> out;
  std::string prefix = key + "=";
  bool replaced = false;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    if (entry.compare(0, prefix.size(), prefix) == 0) {
      if (replaced) continue;
      entry = prefix + value;
      replaced = true;
    }
    out.push_back(std::move(entry));
  }
  if (!replaced) out.push_back(prefix + value);
  return out;
}

std::string ExitStatus::text() const {
  if (code) return "exit status: " + std::to_string(*code);
  if (signal) {
    const char* abbrev = ::sigabbrev_np(*signal);
    std::string out = "signal: " + std::to_string(*signal);
    if (abbrev) out += std::string(" (SIG") + abbrev + ")";
    return out;
  }
  return "unknown exit status";
}

// A started child and our ends of its three standard pipes.
struct PipedChild {
  pid_t pid;
  Fd stdin_write, stdout_read, stderr_read;
};

Result<PipedChild> spawn_with_pipes(const SpawnRequest& spec) {
  auto in = make_pipe();
  if (!in) return in.take_error();
  auto out = make_pipe();
  if (!out) return out.take_error();
  auto errp = make_pipe();
  if (!errp) return errp.take_error();
  auto pid = spawn_process(spec, in->read.get(), out->write.get(), errp->write.get());
  if (!pid) return pid.take_error();
  // Only the child holds the other ends now, so end of file arrives when it (and anything it
  // started with them) is done.
  return PipedChild{*pid, std::move(in->write), std::move(out->read), std::move(errp->read)};
}

// ---- run to completion ----

Result<RunOutput> run_to_completion(const SpawnRequest& spec, std::string_view stdin_bytes) {
  auto child = spawn_with_pipes(spec);
  if (!child) return child.take_error();
  Fd in_w = std::move(child->stdin_write);
  Fd out_r = std::move(child->stdout_read);
  Fd err_r = std::move(child->stderr_read);
  size_t fed = 0;
  if (stdin_bytes.empty())
    in_w.reset();
  else
    set_nonblocking(in_w.get());

  RunOutput result;
  std::string failure;
  char buf[65536];
  while (out_r || err_r) {
    pollfd fds[3];
    int n = 0;
    int out_i = -1, err_i = -1, in_i = -1;
    if (out_r) fds[out_i = n++] = pollfd{out_r.get(), POLLIN, 0};
    if (err_r) fds[err_i = n++] = pollfd{err_r.get(), POLLIN, 0};
    if (in_w) fds[in_i = n++] = pollfd{in_w.get(), POLLOUT, 0};
    if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      failure = "failed to wait for the child's output: " + os_error_text(errno);
      break;
    }
    auto drain = [&](int i, Fd& fd, std::string& sink, const char* what) {
      if (i < 0 || fds[i].revents == 0) return;
      ssize_t got = ::read(fd.get(), buf, sizeof buf);
      if (got > 0)
        sink.append(buf, static_cast<size_t>(got));
      else if (got == 0)
        fd.reset();
      else if (errno != EINTR && errno != EAGAIN) {
        failure = std::string("failed to read the child's ") + what + ": " + os_error_text(errno);
        fd.reset();
      }
    };
    drain(out_i, out_r, result.stdout_bytes, "standard output");
    drain(err_i, err_r, result.stderr_bytes, "standard error");
    if (in_i >= 0 && fds[in_i].revents != 0) {
      ssize_t put = ::write(in_w.get(), stdin_bytes.data() + fed, stdin_bytes.size() - fed);
      if (put > 0) fed += static_cast<size_t>(put);
      // A child that closes its input early (EPIPE) simply does not get the rest.
      if ((put < 0 && errno != EINTR && errno != EAGAIN) || fed == stdin_bytes.size()) in_w.reset();
    }
    if (!failure.empty()) break;
  }
  if (!failure.empty()) {
    // Do not leave the child behind: it is ours and not yet reaped.
    ::kill(child->pid, SIGKILL);
    reap(child->pid);
    return err(failure);
  }
  in_w.reset();
  result.status = reap(child->pid);
  return result;
}

// ---- streaming child ----

struct StreamingChild::Shared {
  pid_t pid = -1;

  std::mutex reap_mutex;  // held while checking `reaped` and signalling, and while reaping
  bool reaped = false;

  // Standard input: written at once while the pipe has room, the rest queued for the writer
  // thread, so that a child that stops reading never blocks the caller.
  std::mutex stdin_mutex;
  std::condition_variable stdin_cv;
  Fd stdin_fd;                             // non-blocking
  std::string stdin_queue;                 // waiting for the writer
  size_t stdin_in_flight = 0;              // taken by the writer, not yet all written
  bool stdin_closing = false;              // close requested; the writer drops what is queued
  std::optional<std::string> stdin_error;  // a queued write failed: every later write fails so
  // Written to by close_stdin(): wakes the writer from its wait for room in the pipe.
  Fd writer_wake_read;
  Fd writer_wake_write;

  std::mutex sink_mutex;  // one event at a time
  EventSink sink;

  // Closed by the waiter once the child is reaped: tells the readers to take what is left.
  Fd wake_read;
  Fd wake_write;

  std::mutex done_mutex;
  std::condition_variable done_cv;
  int readers_done = 0;

  void emit(ChildEvent event) {
    std::lock_guard<std::mutex> lock(sink_mutex);
    if (sink) sink(std::move(event));
  }

  void reader_finished() {
    std::lock_guard<std::mutex> lock(done_mutex);
    ++readers_done;
    done_cv.notify_all();
  }
};

namespace {

using Shared = StreamingChild::Shared;

void read_available(Shared& s, int fd, ChildEvent::Kind kind) {
  // The child has been reaped: what it wrote is in the pipe already. Take exactly that much, so a
  // grandchild that keeps writing to an inherited pipe cannot hold the end back.
  int pending = 0;
  if (::ioctl(fd, FIONREAD, &pending) != 0 || pending <= 0) return;
  set_nonblocking(fd);
  std::string data;
  data.resize(static_cast<size_t>(pending));
  size_t got = 0;
  while (got < data.size()) {
    ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n > 0)
      got += static_cast<size_t>(n);
    else if (n < 0 && errno == EINTR)
      continue;
    else
      break;
  }
  data.resize(got);
  if (!data.empty()) s.emit(ChildEvent{kind, std::move(data), std::nullopt});
}

void reader_loop(std::shared_ptr<Shared> s, Fd fd, ChildEvent::Kind kind) {
  const char* what = kind == ChildEvent::Kind::Stdout ? "stdout" : "stderr";
  char buf[65536];
  for (;;) {
    pollfd fds[2] = {{fd.get(), POLLIN, 0}, {s->wake_read.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      s->emit(ChildEvent{ChildEvent::Kind::Error, std::string("failed to poll ") + what + ": " + os_error_text(errno),
                         std::nullopt});
      break;
    }
    if (fds[0].revents != 0) {
      ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n > 0) {
        s->emit(ChildEvent{kind, std::string(buf, static_cast<size_t>(n)), std::nullopt});
        continue;
      }
      if (n == 0) break;
      if (errno == EINTR || errno == EAGAIN) continue;
      s->emit(ChildEvent{ChildEvent::Kind::Error, std::string("failed to read ") + what + ": " + os_error_text(errno),
                         std::nullopt});
      break;
    }
    if (fds[1].revents != 0) {
      read_available(*s, fd.get(), kind);
      break;
    }
  }
  fd.reset();
  s->reader_finished();
}

void waiter_loop(std::shared_ptr<Shared> s) {
  // Wait without reaping, so that kill() can still tell "running or a zombie" from "gone".
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(s->pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  ExitStatus status;
  {
    std::lock_guard<std::mutex> lock(s->reap_mutex);
    status = reap(s->pid);
    s->reaped = true;
  }
  s->wake_write.reset();
  {
    std::unique_lock<std::mutex> lock(s->done_mutex);
    s->done_cv.wait(lock, [&] { return s->readers_done == 2; });
  }
  s->emit(ChildEvent{ChildEvent::Kind::Terminated, {}, status.code});
}

std::string stdin_write_error(int error) {
  return "failed to write to the child's standard input: " + os_error_text(error);
}

// Drains the queue of standard input, waiting for room in the pipe; ends when the input is closed.
void writer_loop(std::shared_ptr<Shared> s) {
  std::unique_lock<std::mutex> lock(s->stdin_mutex);
  for (;;) {
    s->stdin_cv.wait(lock, [&] { return !s->stdin_queue.empty() || s->stdin_closing; });
    if (s->stdin_closing) break;
    std::string data = std::move(s->stdin_queue);
    s->stdin_queue.clear();
    s->stdin_in_flight = data.size();
    const int fd = s->stdin_fd.get();
    lock.unlock();
    std::optional<std::string> failed;
    size_t done = 0;
    while (done < data.size()) {
      pollfd fds[2] = {{fd, POLLOUT, 0}, {s->writer_wake_read.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        failed = stdin_write_error(errno);
        break;
      }
      if (fds[1].revents != 0) break;  // closing: what is left is dropped
      ssize_t n = ::write(fd, data.data() + done, data.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
        failed = stdin_write_error(errno);
        break;
      }
    }
    lock.lock();
    s->stdin_in_flight = 0;
    if (failed && !s->stdin_error) {
      s->stdin_error = std::move(failed);
      s->stdin_queue.clear();
    }
  }
  s->stdin_queue.clear();
  s->stdin_fd.reset();
}

}  // namespace

Result<std::unique_ptr<StreamingChild>> StreamingChild::spawn(const SpawnRequest& spec, EventSink sink) {
  auto wake = make_pipe();
  if (!wake) return wake.take_error();
  auto child = spawn_with_pipes(spec);
  if (!child) return child.take_error();

  auto writer_wake = make_pipe();
  if (!writer_wake) {
    ::kill(child->pid, SIGKILL);
    (void)reap(child->pid);
    return writer_wake.take_error();
  }

  auto shared = std::make_shared<Shared>();
  shared->pid = child->pid;
  shared->stdin_fd = std::move(child->stdin_write);
  set_nonblocking(shared->stdin_fd.get());
  shared->writer_wake_read = std::move(writer_wake->read);
  shared->writer_wake_write = std::move(writer_wake->write);
  shared->sink = std::move(sink);
  shared->wake_read = std::move(wake->read);
  shared->wake_write = std::move(wake->write);

  std::unique_ptr<StreamingChild> handle(new StreamingChild(shared));
  handle->threads_.emplace_back(reader_loop, shared, std::move(child->stdout_read), ChildEvent::Kind::Stdout);
  handle->threads_.emplace_back(reader_loop, shared, std::move(child->stderr_read), ChildEvent::Kind::Stderr);
  handle->threads_.emplace_back(waiter_loop, shared);
  handle->threads_.emplace_back(writer_loop, shared);
  return handle;
}

StreamingChild::StreamingChild(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

StreamingChild::~StreamingChild() {
  kill();
  close_stdin();
  // Called from inside the sink (on one of our threads, which holds the sink's lock): joining
  // would wait for events that wait for us, so let the threads run out on their own.
  bool on_own_thread = false;
  for (auto& t : threads_) on_own_thread |= t.get_id() == std::this_thread::get_id();
  for (auto& t : threads_) {
    if (!t.joinable()) continue;
    if (on_own_thread)
      t.detach();
    else
      t.join();
  }
}

Status StreamingChild::write_stdin(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(shared_->stdin_mutex);
  Shared& s = *shared_;
  if (s.stdin_error) return err(*s.stdin_error);
  if (!s.stdin_fd || s.stdin_closing) return err("the child's standard input is closed");
  const bool queue_busy = !s.stdin_queue.empty() || s.stdin_in_flight > 0;
  // Refused whole, before any byte is written, so that no half line is ever left in the pipe.
  if (bytes.size() > kStdinQueueLimit)
    return err("a write of " + std::to_string(bytes.size()) +
               " bytes is more than may wait for the child's standard input (at most " +
               std::to_string(kStdinQueueLimit) + " bytes)");
  if (s.stdin_queue.size() + s.stdin_in_flight + bytes.size() > kStdinQueueLimit)
    return err("the child is not reading its standard input: " +
               std::to_string(s.stdin_queue.size() + s.stdin_in_flight) + " bytes are still waiting");
  if (!queue_busy) {
    // Bytes written after queued ones would overtake them; with nothing queued, write at once.
    while (!bytes.empty()) {
      ssize_t n = ::write(s.stdin_fd.get(), bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      return err(stdin_write_error(errno));
    }
    if (bytes.empty()) return ok_status();
  }
  s.stdin_queue.append(bytes);
  s.stdin_cv.notify_one();
  return ok_status();
}

void StreamingChild::close_stdin() {
  std::lock_guard<std::mutex> lock(shared_->stdin_mutex);
  Shared& s = *shared_;
  if (s.stdin_closing) return;
  s.stdin_closing = true;
  // An idle writer closes the pipe as soon as it wakes; a busy one is woken from its wait for room.
  if (s.stdin_in_flight == 0) s.stdin_fd.reset();
  s.writer_wake_write.reset();
  s.stdin_cv.notify_one();
}

void StreamingChild::kill() {
  std::lock_guard<std::mutex> lock(shared_->reap_mutex);
  if (!shared_->reaped) ::kill(shared_->pid, SIGKILL);
}

int StreamingChild::pid() const { return shared_->pid; }

}  // namespace quarn::child
