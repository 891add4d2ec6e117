#pragma once
// The asynchronous runtime: a worker pool (one thread per core, created on first use) for task
// commands, and a separate pool for blocking work (tracker runs, scans, embedding).
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "util/result.h"

namespace quarn {

// The cores this process may run on (its CPU affinity), at least 1.
unsigned available_cores();

class Runtime {
 public:
  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on the worker pool.
  void spawn(std::function<void()> task);

  // Runs `job` on the blocking pool; the future carries its result or the exception it ended with.
  template <class F>
  auto spawn_blocking(F job) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto packaged = std::make_shared<std::packaged_task<R()>>(std::move(job));
    auto future = packaged->get_future();
    asio::post(blocking_, [packaged] { (*packaged)(); });
    return future;
  }

  // Waits for `future`; a job that ended by an exception gives "<prefix><description>".
  template <class R>
  static Result<R> join(std::future<R>& future, const std::string& prefix) {
    try {
      return Result<R>(future.get());
    } catch (const std::exception& e) {
      return err(prefix + "blocking task panicked: " + e.what());
    } catch (...) {
      return err(prefix + "blocking task panicked");
    }
  }

 private:
  asio::thread_pool& workers();

  std::once_flag workers_once_;
  std::unique_ptr<asio::thread_pool> workers_;
  asio::thread_pool blocking_;
};

}  // namespace quarn
