/*
 * Holds the process-wide allocator settings and the pool creation behind Runtime. Each of its
 * three pools is built under its own once flag on first use, and the destructor joins only those
 * that were built.
 */
#include "shell/runtime.h"

#include <malloc.h>
#include <sched.h>
#include <algorithm>
#include <thread>

namespace quarn {

// The affinity mask gives the CPUs this process may run on, e.g. 4 when it is limited to 4 of 16.
// If that call fails, hardware_concurrency is used instead, and its 0 for unknown becomes 1.
unsigned available_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

void configure_process_runtime() {
  // Two arenas that all threads share. Small allocations go through each thread's own cache
  // first, so the arenas' locks are rarely contended.
  constexpr int kAllocatorArenas = 2;
  ::mallopt(M_ARENA_MAX, kAllocatorArenas);
}

// A zero mmap maximum makes every block come from the heap, whatever its size.
void keep_freed_memory_for_reuse() {
  ::mallopt(M_MMAP_MAX, 0);
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptFreeBytes));
}

Runtime::Runtime() = default;

Runtime::~Runtime() {
  if (network_) network_->join();
  if (blocking_) blocking_->join();
  if (workers_) workers_->join();
}

asio::thread_pool& Runtime::workers() {
  std::call_once(workers_once_, [this] { workers_ = std::make_unique<asio::thread_pool>(available_cores()); });
  return *workers_;
}

asio::thread_pool& Runtime::blocking() {
  std::call_once(blocking_once_, [this] { blocking_ = std::make_unique<asio::thread_pool>(available_cores()); });
  return *blocking_;
}

void Runtime::spawn(std::function<void()> task) { asio::post(workers(), std::move(task)); }

void Runtime::spawn_network(std::function<void()> job) {
  std::call_once(network_once_, [this] { network_ = std::make_unique<asio::thread_pool>(kNetworkThreads); });
  asio::post(*network_, std::move(job));
}

}  // namespace quarn
