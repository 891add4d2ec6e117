#include "store/padded_file.h"

#include <fcntl.h>
#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "util/errors.h"

namespace quarn::store_internal {

Result<std::optional<OpenedFile>> open_state_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::optional<OpenedFile>();
    return err(os_error_text(errno));
  }
  struct stat st {};
  size_t measured = ::fstat(fd.get(), &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  return std::optional<OpenedFile>(OpenedFile{std::move(fd), measured});
}

Result<PaddedText> read_padded_text(OpenedFile& file) {
  PaddedText out;
  auto make_room = [&out](size_t bytes) {
    void* larger = std::realloc(out.block.get(), bytes + simdjson::SIMDJSON_PADDING);
    if (!larger) throw std::bad_alloc();
    (void)out.block.release();
    out.block.reset(static_cast<char*>(larger));
  };
  size_t room = file.measured;
  make_room(room);
  for (;;) {
    char probe[1 << 16];
    // Into the text while it has room; past that (the file grew since it was measured) into a
    // small buffer first, which also tells the end of a file of exactly the measured size.
    char* into = out.size < room ? out.block.get() + out.size : probe;
    size_t want = out.size < room ? room - out.size : sizeof probe;
    ssize_t n = ::read(file.fd.get(), into, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(os_error_text(errno));
    }
    if (n == 0) break;
    if (into == probe) {
      room = std::max(room * 2, out.size + static_cast<size_t>(n));
      make_room(room);
      std::memcpy(out.block.get() + out.size, probe, static_cast<size_t>(n));
    }
    out.size += static_cast<size_t>(n);
  }
  std::memset(out.block.get() + out.size, 0, simdjson::SIMDJSON_PADDING);
  return out;
}

}  // namespace quarn::store_internal
