// The streaming child: a long-running child whose standard output and error arrive as events from
// two reader threads, whose end a waiter thread reports, and whose standard input a writer thread
// feeds when the pipe is full.
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>
#include <utility>

#include "shell/child_process.h"
#include "shell/child_spawn.h"
#include "util/errors.h"

namespace quarn::child {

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
