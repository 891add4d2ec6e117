#pragma once
// Memory for work that fills a lot of fresh memory at once, above all reading a large state file at
// start-up into millions of small blocks.
//
// A fresh process pays for the first touch of every page: one fault per 4 KiB page, which on a
// virtual machine costs microseconds each and dominates a start that fills a hundred megabytes.
// Transparent huge pages cut the faults 512-fold, but where the system grants them only on request
// (the "madvise" setting) the allocator's heap never asks. These helpers ask.
#include <cstddef>

namespace quarn {

// While it lives, the calling thread's heap has about `bytes` of room grown in one step and marked
// for transparent huge pages, and the allocator hands none of it back to the system. Meant for the
// main thread, whose heap is the program break; elsewhere, or where the system refuses, it does
// nothing beyond that. Blocks up to 32 MiB come from the heap from then on (the threshold the
// allocator's own adjustment reaches after its first large block), and once the last reservation
// ends the heap is trimmed when more than 64 MiB at its top are free (the threshold that adjustment
// pairs with it).
class HeapReservation {
 public:
  explicit HeapReservation(size_t bytes);
  ~HeapReservation();
  HeapReservation(const HeapReservation&) = delete;
  HeapReservation& operator=(const HeapReservation&) = delete;
};

// Marks the memory of a large block the caller holds, [data, data + size), for transparent huge
// pages from its first huge-page boundary on. Worth it only for a block of its own mapping (the
// allocator maps blocks from 32 MiB on by itself), before its pages are first touched.
void advise_huge_pages(const void* data, size_t size);

}  // namespace quarn
