// Starting a child (posix_spawn, or the tied form) on its three standard pipes, and running one
// to completion.
#include "shell/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include "shell/child_spawn.h"
#include "util/errors.h"

namespace quarn::child {

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return err("failed to create a pipe: " + os_error_text(errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

void set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

namespace {

ExitStatus status_from_wait(int raw) {
  ExitStatus s;
  if (WIFEXITED(raw))
    s.code = WEXITSTATUS(raw);
  else if (WIFSIGNALED(raw))
    s.signal = WTERMSIG(raw);
  return s;
}

}  // namespace

ExitStatus reap(pid_t pid) {
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0) {
    if (errno != EINTR) return ExitStatus{};
  }
  return status_from_wait(raw);
}

ExecArguments::ExecArguments(const SpawnRequest& spec) : args_(1, spec.program), env_(spec.env) {
  args_.insert(args_.end(), spec.args.begin(), spec.args.end());
  for (auto& a : args_) argv_.push_back(a.data());
  argv_.push_back(nullptr);
  for (auto& e : env_) envp_.push_back(e.data());
  envp_.push_back(nullptr);
}

void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGPIPE, &sa, nullptr);
  });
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

namespace {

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

}  // namespace quarn::child
