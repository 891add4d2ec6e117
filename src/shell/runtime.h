#pragma once
// The asynchronous runtime: a worker pool for task commands and a separate pool for blocking work
// (tracker runs, scans, embedding), each of one thread per available core and created on first use.
// Blocking jobs are started only by task commands, each waiting for one job at a time, so the
// blocking pool never holds more jobs than there are workers to wait for them. The shell's own
// network work (self-update) runs on a third, small pool, so a slow server can never hold the
// threads that tracker runs need.
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <cstddef>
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

// Process-wide start-up settings; each executable calls this first in main, before any thread
// starts. The allocator keeps at most a few arenas: with one per thread (its default, up to eight
// per core), memory freed by pool threads after a large answer stays reserved in the arenas that
// allocated it and the process grows with every call instead of reusing it.
void configure_process_runtime();

// For a process that hands out answers of tens of megabytes again and again (the browser host):
// blocks of every size come from the allocator's heap rather than from mappings of their own, and
// up to kKeptFreeBytes freed at the heap's top is kept, so that the next large answer is written
// into pages the process already holds. A block in fresh pages costs a page fault for every 4 KiB
// (on a virtualised machine a slow one): for a 45 MB answer that was most of the call. Call it
// once set-up is done: the store's load sets the allocator's thresholds for its own work while
// it runs. The bound is well above twice the largest answer: after a large state's load the top
// already holds the load's freed text, about the answer's size, and a trim of both would hand the
// next answer fresh pages again.
void keep_freed_memory_for_reuse();
inline constexpr size_t kKeptFreeBytes = 256u << 20;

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
    asio::post(blocking(), [packaged] { (*packaged)(); });
    return future;
  }

  // Runs `job` on the network pool (kNetworkThreads threads). Its callers keep at most that many
  // jobs there at once, so none waits behind another.
  void spawn_network(std::function<void()> job);
  static constexpr unsigned kNetworkThreads = 2;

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
  asio::thread_pool& blocking();

  std::once_flag workers_once_;
  std::unique_ptr<asio::thread_pool> workers_;
  std::once_flag blocking_once_;
  std::unique_ptr<asio::thread_pool> blocking_;
  std::once_flag network_once_;
  std::unique_ptr<asio::thread_pool> network_;
};

}  // namespace quarn
