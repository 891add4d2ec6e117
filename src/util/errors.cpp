#include "util/errors.h"

#include <fmt/format.h>
#include <cstring>

namespace quarn {

std::string os_error_text(int errno_value) {
  char buf[256];
  // GNU strerror_r returns the message pointer, which may not be buf.
  const char* msg = strerror_r(errno_value, buf, sizeof buf);
  return fmt::format("{} (os error {})", msg, errno_value);
}

}  // namespace quarn
