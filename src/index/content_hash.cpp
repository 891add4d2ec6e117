/*
 * Computes a text's 64-bit hash by appending one byte and applying SipHash-1-3.
 */
#include "index/content_hash.h"

#include <string>

#include "util/siphash.h"

namespace quarn {

uint64_t content_hash(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size() + 1);
  bytes.append(text);
  bytes.push_back(static_cast<char>(0xff));
  return siphash13(0, 0, bytes);
}

}  // namespace quarn
