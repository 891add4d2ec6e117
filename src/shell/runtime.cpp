#include "shell/runtime.h"

#include <algorithm>
#include <sched.h>
#include <thread>

namespace quarn {

unsigned available_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

namespace {
size_t core_count() { return available_cores(); }
}  // namespace

// Blocking jobs may wait on slow outside programs; give them more threads than cores so that a
// few stuck tracker runs do not hold up a scan or a search.
Runtime::Runtime() : blocking_(std::max<size_t>(16, core_count() * 4)) {}

Runtime::~Runtime() {
  blocking_.join();
  if (workers_) workers_->join();
}

asio::thread_pool& Runtime::workers() {
  std::call_once(workers_once_, [this] { workers_ = std::make_unique<asio::thread_pool>(core_count()); });
  return *workers_;
}

void Runtime::spawn(std::function<void()> task) { asio::post(workers(), std::move(task)); }

}  // namespace quarn
