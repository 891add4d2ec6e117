#pragma once
// SipHash with one compression round per block and three finalisation rounds (SipHash-1-3).
#include <cstdint>
#include <string_view>

namespace quarn {

uint64_t siphash13(uint64_t k0, uint64_t k1, std::string_view bytes);

}  // namespace quarn
