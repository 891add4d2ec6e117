// Children tied to this process's life: forked and exec'd on one thread that lives as long as the
// process, with the parent-death signal asked for before the exec.
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "shell/child_process.h"
#include "shell/child_spawn.h"
#include "util/errors.h"

namespace quarn::child {

namespace {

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

}  // namespace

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

}  // namespace quarn::child
