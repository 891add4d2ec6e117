#include "shell/http_get.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "shell/child_process.h"
#include "shell/http_helper.h"

namespace quarn {

namespace {

using Clock = std::chrono::steady_clock;

// The last of the helper's own error output kept for an error that names it.
constexpr size_t kStderrKept = 2048;
// The most of the helper's output that waits for the sink: beyond it the reader stops reading, the
// pipe fills, and the helper (and with it the transfer) waits for the sink to catch up. A slow
// sink holds a few times this: what waits, what was taken, and the frame reader's copy of it.
constexpr size_t kWaitingLimit = 1u << 20;

// What the helper's handle reports, from its threads, to the request waiting for it.
struct HelperOutput {
  std::mutex mutex;
  std::condition_variable changed;
  std::condition_variable taken;  // the request took what waited
  bool abandoned = false;         // the request has returned: nothing waits for room any longer
  std::string stdout_bytes;
  std::string stderr_tail;
  std::string failure;
  bool ended = false;
  std::optional<int> exit_code;
};

std::string deadline_error(std::chrono::milliseconds deadline) {
  return "the request did not finish within " + duration_text(deadline);
}

}  // namespace

std::string duration_text(std::chrono::milliseconds duration) {
  if (duration < std::chrono::seconds(1)) return std::to_string(duration.count()) + " ms";
  return std::to_string((duration.count() + 999) / 1000) + " s";
}

Result<HttpHead> http_get(const std::string& url, const HttpTimeouts& timeouts,
                          std::optional<std::chrono::milliseconds> deadline, const HttpBodySink& sink) {
  const auto started = Clock::now();
  child::SpawnRequest spec;
  // This executable, which runs the helper when started with its flag (http_helper.h); the link
  // names it even after an update has replaced the file.
  spec.program = "/proc/self/exe";
  spec.args = {std::string(kHttpHelperFlag), url, std::to_string(timeouts.connect_ms),
               std::to_string(timeouts.stall_seconds)};
  spec.env = child::current_environment();
  auto output = std::make_shared<HelperOutput>();
  auto helper = child::StreamingChild::spawn(spec, [output](child::ChildEvent event) {
    std::unique_lock lock(output->mutex);
    switch (event.kind) {
      case child::ChildEvent::Kind::Stdout:
        output->taken.wait(lock, [&] { return output->stdout_bytes.size() < kWaitingLimit || output->abandoned; });
        output->stdout_bytes += event.data;
        break;
      case child::ChildEvent::Kind::Stderr:
        output->stderr_tail += event.data;
        if (output->stderr_tail.size() > kStderrKept)
          output->stderr_tail.erase(0, output->stderr_tail.size() - kStderrKept);
        break;
      case child::ChildEvent::Kind::Error:
        if (output->failure.empty()) output->failure = event.data;
        break;
      case child::ChildEvent::Kind::Terminated:
        output->ended = true;
        output->exit_code = event.exit_code;
        break;
    }
    output->changed.notify_all();
  });
  if (!helper) return err("cannot start the HTTP client: " + helper.error());
  (*helper)->close_stdin();
  // The helper is killed, if it still runs, whenever this returns; a reader waiting for room is let
  // go first, so that the handle's end does not wait for it.
  std::unique_ptr<child::StreamingChild> running = std::move(*helper);
  struct Abandon {
    std::shared_ptr<HelperOutput> output;
    ~Abandon() {
      std::lock_guard lock(output->mutex);
      output->abandoned = true;
      output->taken.notify_all();
    }
  } abandon{output};

  HttpFrameReader reader;
  std::optional<HttpHead> head;
  auto past_deadline = [&] { return deadline && Clock::now() - started > *deadline; };
  for (;;) {
    std::string bytes;
    bool ended = false;
    {
      std::unique_lock lock(output->mutex);
      auto arrived = [&] { return !output->stdout_bytes.empty() || output->ended; };
      if (deadline) {
        if (!output->changed.wait_until(lock, started + *deadline, arrived)) return err(deadline_error(*deadline));
      } else {
        output->changed.wait(lock, arrived);
      }
      bytes.swap(output->stdout_bytes);
      ended = output->ended;
      output->taken.notify_all();
    }
    reader.feed(bytes);
    for (;;) {
      auto frame = reader.next();
      if (!frame) return frame.take_error();
      if (!*frame) break;
      HttpFrame& f = **frame;
      switch (f.kind) {
        case HttpFrameKind::Head:
          head = f.head;
          if (sink.deadline_for) {
            if (auto longer = sink.deadline_for(*head)) deadline = *longer;
          }
          if (past_deadline()) return err(deadline_error(*deadline));
          if (sink.on_head) {
            if (auto accepted = sink.on_head(*head); !accepted) return accepted.take_error();
          }
          break;
        case HttpFrameKind::Chunk:
          if (past_deadline()) return err(deadline_error(*deadline));
          if (sink.on_chunk) {
            if (auto taken = sink.on_chunk(f.bytes); !taken) return taken.take_error();
          }
          break;
        case HttpFrameKind::Failed:
          return err(std::move(f.bytes));
        case HttpFrameKind::Done:
          if (!head) return err("the HTTP client finished without a response");
          return *head;
      }
    }
    if (ended) {
      std::lock_guard lock(output->mutex);
      std::string why = !output->failure.empty() ? output->failure
                        : output->exit_code      ? "exit status " + std::to_string(*output->exit_code)
                                                 : std::string("ended by a signal");
      if (!output->stderr_tail.empty()) why += ": " + output->stderr_tail;
      return err("the HTTP client ended before the request did (" + why + ")");
    }
  }
}

}  // namespace quarn
