#include "shell/logging.h"

#include <fmt/format.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

namespace quarn::log {

namespace {

// The lines on their way to standard output and the thread that writes them, started with the
// first line. Only that thread ever blocks in a write to standard output.
class StdoutQueue {
 public:
  void push(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!start_writer()) return;
    if (queued_bytes_ + line.size() > kStdoutQueueLimit) return;  // the reader is behind: left out
    queued_bytes_ += line.size();
    lines_.push_back(std::move(line));
    wake_.notify_one();
  }

  bool flush(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(mutex_);
    return drained_.wait_for(lock, bound, [&] { return lines_.empty() && !writing_; });
  }

 private:
  bool start_writer() {
    if (started_) return true;
    try {
      std::thread([this] { run(); }).detach();
      started_ = true;
    } catch (const std::system_error&) {
      // No thread: standard output gets nothing rather than a write that could block.
    }
    return started_;
  }

  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !lines_.empty(); });
      std::string line = std::move(lines_.front());
      lines_.pop_front();
      writing_ = true;
      lock.unlock();
      write_all(line);
      lock.lock();
      writing_ = false;
      queued_bytes_ -= line.size();
      if (lines_.empty()) drained_.notify_all();
    }
  }

  static void write_all(const std::string& line) {
    size_t done = 0;
    while (done < line.size()) {
      ssize_t n = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // closed or broken: the line is lost, as later ones will be
      done += static_cast<size_t>(n);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::deque<std::string> lines_;
  size_t queued_bytes_ = 0;
  bool writing_ = false;
  bool started_ = false;
};

StdoutQueue& stdout_queue() {
  static auto* q = new StdoutQueue();  // its thread runs until the process ends
  return *q;
}

struct Sink {
  std::mutex mutex;
  std::filesystem::path path;
  std::ofstream file;
  bool to_stdout = true;
};

Sink& sink() {
  static Sink* s = new Sink();  // lives until the process ends, also during static destruction
  return *s;
}

const char* level_name(Level level) {
  switch (level) {
    case Level::Trace:
      return "TRACE";
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warn:
      return "WARN";
    case Level::Error:
      return "ERROR";
  }
  return "INFO";
}

}  // namespace

std::string format_line(Level level, std::string_view target, std::string_view message, int64_t unix_seconds) {
  using namespace std::chrono;
  sys_seconds t{seconds{unix_seconds}};
  auto day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss hms{t - day};
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", int(ymd.year()), unsigned(ymd.month()),
                     unsigned(ymd.day()), hms.hours().count(), hms.minutes().count(), hms.seconds().count(), target,
                     level_name(level), message);
}

void open_file(const std::filesystem::path& dir, const std::string& file_name) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  auto& s = sink();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.path = dir / file_name;
  s.file.close();
  s.file.clear();
  s.file.open(s.path, std::ios::app | std::ios::binary);
}

void set_stdout(bool enabled) {
  auto& s = sink();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.to_stdout = enabled;
}

bool flush_stdout(std::chrono::milliseconds bound) { return stdout_queue().flush(bound); }

std::filesystem::path file_path() {
  auto& s = sink();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.path;
}

void write(Level level, std::string_view target, std::string_view message) {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  std::string line = format_line(level, target, message, now.count());
  line += '\n';
  auto& s = sink();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.to_stdout) stdout_queue().push(line);
  if (!s.file.is_open()) return;
  auto pos = s.file.tellp();
  if (pos > 0 && static_cast<uintmax_t>(pos) + line.size() > kFileSizeLimit) {
    // Keep one: the full file is deleted and a new one started.
    s.file.close();
    std::error_code ec;
    std::filesystem::remove(s.path, ec);
    s.file.clear();
    s.file.open(s.path, std::ios::trunc | std::ios::binary);
  }
  s.file.write(line.data(), static_cast<std::streamsize>(line.size()));
  s.file.flush();
}

}  // namespace quarn::log
