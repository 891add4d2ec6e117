#include "util/heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <mutex>

namespace quarn {

namespace {

constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
constexpr int kMmapThreshold = 32 << 20;
constexpr int kTrimThreshold = 64 << 20;
constexpr int kDefaultTopPad = 128 << 10;
constexpr int kDefaultMmapMax = 65536;

std::mutex reservations_mutex;
int live_reservations = 0;

// Marks [begin, end) for huge pages, from the first huge-page boundary on; the system ignores the
// request where it grants no huge pages.
void advise_huge(uintptr_t begin, uintptr_t end) {
  begin = (begin + kHugePage - 1) & ~(kHugePage - 1);
  if (end <= begin + kHugePage) return;
  ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

uintptr_t program_break() { return reinterpret_cast<uintptr_t>(::sbrk(0)); }

}  // namespace

void advise_huge_pages(const void* data, size_t size) {
  const auto begin = reinterpret_cast<uintptr_t>(data);
  advise_huge(begin, begin + size);
}

HeapReservation::HeapReservation(size_t bytes) {
  std::lock_guard<std::mutex> lock(reservations_mutex);
  if (live_reservations++ == 0) {
    ::mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
    ::mallopt(M_TRIM_THRESHOLD, -1);  // no trimming while a reservation lives
  }
  // The free room at the top of the heap (the main arena's); when it is short, one allocation
  // larger than all free memory (so that no free block can serve it), made from the heap however
  // large it is, makes the allocator grow the heap by it and the padding, set to the room wanted;
  // freeing it leaves all of that as room at the top.
  const struct mallinfo2 before = ::mallinfo2();
  if (before.keepcost < bytes) {
    ::mallopt(M_TOP_PAD, static_cast<int>(std::min<size_t>(bytes, INT_MAX / 2)));
    ::mallopt(M_MMAP_MAX, 0);
    void* block = ::malloc(before.fordblks + 4096);
    asm volatile("" : : "g"(block) : "memory");  // the pair is not to be optimised away
    ::free(block);
    ::mallopt(M_MMAP_MAX, kDefaultMmapMax);
    ::mallopt(M_TOP_PAD, kDefaultTopPad);
  }
  const uintptr_t end = program_break();
  advise_huge(end - ::mallinfo2().keepcost, end);
}

HeapReservation::~HeapReservation() {
  std::lock_guard<std::mutex> lock(reservations_mutex);
  if (--live_reservations == 0) ::mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

}  // namespace quarn
