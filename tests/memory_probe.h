#pragma once
// How much memory of its own this process holds: its resident anonymous pages (heap, stacks,
// anonymous mappings), not the page cache of files it maps, which the kernel can take back.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

namespace quarn::testing {

// Under AddressSanitizer freed blocks wait in its quarantine (hundreds of megabytes) before they
// are reused, so growth in resident memory says nothing about what the code holds; tests bound
// it only in the plain build.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kResidentGrowthIsMeaningful = false;
#else
inline constexpr bool kResidentGrowthIsMeaningful = true;
#endif

// RssAnon of /proc/self/status, in bytes.
inline uint64_t resident_anonymous_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("RssAnon:", 0) == 0) return std::stoull(line.substr(8)) * 1024;
  }
  return 0;
}

// The highest resident_anonymous_bytes seen from construction until peak() is called, sampled
// every millisecond on a thread of its own.
class PeakMemory {
 public:
  PeakMemory() : peak_(resident_anonymous_bytes()), sampler_([this] { sample(); }) {}
  ~PeakMemory() { stop(); }
  PeakMemory(const PeakMemory&) = delete;
  PeakMemory& operator=(const PeakMemory&) = delete;

  uint64_t peak() {
    stop();
    return peak_;
  }

 private:
  void sample() {
    while (!stopping_) {
      uint64_t now = resident_anonymous_bytes();
      if (now > peak_) peak_ = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  void stop() {
    stopping_ = true;
    if (sampler_.joinable()) sampler_.join();
  }

  std::atomic<uint64_t> peak_;
  std::atomic<bool> stopping_{false};
  std::thread sampler_;
};

}  // namespace quarn::testing
