#pragma once
// The line a child of bench/state_start_bench.cpp prints when it is ready: what it produced, how
// long after main it got there, and what the process had spent by then.
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>
#include <chrono>
#include <cstddef>
#include <cstdio>

namespace quarn::bench {

struct StartClock {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

inline double ms_of_timeval(const timeval& t) {
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

// The memory the process has in use (its resident set), in MB.
inline double resident_mb() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1e6;
}

// "ready <bytes> <ms since main> <user ms> <system ms> <minor faults> <heap MB> <resident MB>", the
// heap being what the allocator holds from the system (its arenas and its separately mapped
// blocks), most of which need not be in use.
inline void report_ready(const StartClock& clock, size_t bytes) {
  double since_main = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - clock.start).count();
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  struct mallinfo2 heap = ::mallinfo2();
  std::printf("ready %zu %.2f %.2f %.2f %ld %.1f %.1f\n", bytes, since_main, ms_of_timeval(usage.ru_utime),
              ms_of_timeval(usage.ru_stime), usage.ru_minflt, static_cast<double>(heap.arena + heap.hblkhd) / 1e6,
              resident_mb());
}

}  // namespace quarn::bench
