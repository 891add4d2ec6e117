#pragma once
// The hash that names the text an index entry was computed from.
#include <cstdint>
#include <string_view>

namespace quarn {

// SipHash-1-3 with an all-zero key over the text's bytes followed by 0xFF.
uint64_t content_hash(std::string_view text);

}  // namespace quarn
