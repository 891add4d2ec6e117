#pragma once
// Helpers shared by the C++ tests: temporary directories, file reading and writing, and a shell
// context whose main-thread queue the test drains itself.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/bridge.h"

namespace quarn::testing {

// A one-shot signal: threads wait until it is opened.
class Gate {
 public:
  void open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  // Waits at most `timeout_ms` (the default only tells a hang from a slow, loaded machine); tells
  // whether the gate was opened.
  bool wait(int timeout_ms = 60000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return opened_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return open_; });
  }
  // Waits however long it takes.
  void pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// A fresh directory removed (with everything in it) when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Looks again every few milliseconds until `done` holds; false when it still does not after
// `bound`, which only tells a hang from a slow, loaded machine, never measures anything.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(60));

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

// How a child process ended and what it wrote on standard output.
struct ChildRun {
  int status = -1;  // as waitpid gives it
  std::string output;
  bool exited_zero() const;
};

// Runs `program` (argv[0] = `name`) with one more argument and the extra environment variables,
// and waits for it, reading everything it writes on standard output.
ChildRun run_child(const std::filesystem::path& program, const std::string& name, const std::string& argument,
                   const std::vector<std::pair<std::string, std::string>>& environment = {});

// A main-thread queue that the test itself runs.
class MainQueue {
 public:
  void post(std::function<void()> fn);
  // Runs queued work until `done` holds or the time-out passes; answers whether `done` held.
  bool run_until(const std::function<bool()>& done, int timeout_ms = 60000);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

// A shell context with the given data directory and a test-run main queue.
struct TestShell {
  explicit TestShell(const std::filesystem::path& data_dir);
  MainQueue main;
  ShellContext ctx;
  // Dispatches and waits for the answer (running the main queue). Fails the test when unanswered.
  Answer call(const std::string& name, const std::string& args_json, int timeout_ms = 60000);
  // Dispatches and waits up to `timeout_ms`; nothing when unanswered.
  std::optional<Answer> try_call(const std::string& name, const std::string& args_json, int timeout_ms);
};

}  // namespace quarn::testing
