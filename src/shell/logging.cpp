#include "shell/logging.h"

#include <chrono>
#include <cstdio>
#include <fmt/format.h>
#include <fstream>
#include <mutex>

namespace quarn::log {

namespace {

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
  if (s.to_stdout) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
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
