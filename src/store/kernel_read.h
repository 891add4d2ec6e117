#pragma once
// Readying a large block for the kernel's first read of it.
#include <string_view>

namespace quarn::store_internal {

// Has the kernel read `bytes` once, into a small scratch file in memory that is dropped at once,
// so that a later write of them to a file does not pay for the kernel's first access to each of
// their pages. That first access costs a fault of its own where the kernel and the program see
// memory through separate page tables (as on a virtual machine with shadow paging): 26 MB of text
// made on other threads took 50-200 ms more to write the first time than the next. Does nothing
// where no scratch file can be made.
void ready_for_kernel_read(std::string_view bytes);

}  // namespace quarn::store_internal
