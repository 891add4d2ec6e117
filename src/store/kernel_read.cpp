#include "store/kernel_read.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "util/file_io.h"

namespace quarn::store_internal {

void ready_for_kernel_read(std::string_view bytes) {
  // Each piece is written over the same few pages of the scratch file, so that it never holds
  // more than one piece.
  constexpr size_t kPiece = size_t{256} << 10;
  Fd scratch(::memfd_create("quarn-kernel-read", MFD_CLOEXEC));
  if (!scratch) return;
  while (!bytes.empty()) {
    const size_t size = std::min(bytes.size(), kPiece);
    const ssize_t n = ::pwrite(scratch.get(), bytes.data(), size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace quarn::store_internal
