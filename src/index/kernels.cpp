/*
 * Scores vectors with hand-vectorized loops, choosing once at static initialization between a
 * four-lane kernel and an eight-lane kernel built for AVX2 and FMA by asking the processor. The
 * choice lives in an atomic pointer that active_kernel reads and force swaps, so one machine can
 * run either kernel. cosine_prefix takes the query prefix's sum of squares separately and the
 * entry's in the kernel's pass, over the shorter of the two lengths.
 */
#include "index/kernels.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace quarn {

namespace index_internal {

namespace {

// Four floats in one 16-byte vector (GCC/Clang vector extension); arithmetic on it acts lane by
// lane.
typedef float Lanes __attribute__((vector_size(16)));

// Loading through memcpy places no alignment requirement on p.
inline Lanes load_lanes(const float* p) {
  Lanes x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

inline float lane_sum(Lanes x) { return x[0] + x[1] + x[2] + x[3]; }

}  // namespace

// Two four-lane accumulators take alternate groups of four; the rest is added one by one, so for n
// = 11 lanes cover indices 0 to 7 and 8, 9, 10 follow serially.
float sum_of_squares(const float* a, size_t n) {
  Lanes s0 = {}, s1 = {};
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    Lanes x0 = load_lanes(a + i), x1 = load_lanes(a + i + 4);
    s0 += x0 * x0;
    s1 += x1 * x1;
  }
  float s = lane_sum(s0 + s1);
  for (; i < n; ++i) s += a[i] * a[i];
  return s;
}

namespace {

// The dot product of a and b and, with kSquares, b's sum of squares, in one pass. Both forms add
// up the dot product in the same order, so a score from a sum of squares taken apart is the same
// to the bit as one taken in the same pass.
template <bool kSquares>
DotAndSquares dot_and_squares_sse(const float* a, const float* b, size_t n) {
  Lanes d0 = {}, d1 = {}, s0 = {}, s1 = {};
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    Lanes x0 = load_lanes(a + i), x1 = load_lanes(a + i + 4);
    Lanes y0 = load_lanes(b + i), y1 = load_lanes(b + i + 4);
    d0 += x0 * y0;
    d1 += x1 * y1;
    if constexpr (kSquares) {
      s0 += y0 * y0;
      s1 += y1 * y1;
    }
  }
  // Without kSquares s stays 0, as DotAndSquares promises.
  float d = lane_sum(d0 + d1), s = kSquares ? lane_sum(s0 + s1) : 0.0f;
  for (; i < n; ++i) {
    d += a[i] * b[i];
    if constexpr (kSquares) s += b[i] * b[i];
  }
  return {d, s};
}

// The same with eight-float registers, for processors with AVX2 and FMA.
typedef float WideLanes __attribute__((vector_size(32)));

template <bool kSquares>
__attribute__((target("avx2,fma"))) DotAndSquares dot_and_squares_avx2(const float* a, const float* b, size_t n) {
  WideLanes d0 = {}, d1 = {}, s0 = {}, s1 = {};
  size_t i = 0;
  // Sixteen floats per step; for n = 20 one step covers 0 to 15 and 16 to 19 form the tail.
  for (; i + 16 <= n; i += 16) {
    WideLanes x0, x1, y0, y1;
    std::memcpy(&x0, a + i, sizeof x0);
    std::memcpy(&x1, a + i + 8, sizeof x1);
    std::memcpy(&y0, b + i, sizeof y0);
    std::memcpy(&y1, b + i + 8, sizeof y1);
    d0 += x0 * y0;
    d1 += x1 * y1;
    if constexpr (kSquares) {
      s0 += y0 * y0;
      s1 += y1 * y1;
    }
  }
  WideLanes d8 = d0 + d1, s8 = s0 + s1;
  float d = 0, s = 0;
  // The eight lanes are folded left to right, an order unlike the four-lane kernel's, so the two
  // kernels' results can differ in the last bits.
  for (int j = 0; j < 8; ++j) {
    d += d8[j];
    if constexpr (kSquares) s += s8[j];
  }
  for (; i < n; ++i) {
    d += a[i] * b[i];
    if constexpr (kSquares) s += b[i] * b[i];
  }
  return {d, s};
}

constexpr Kernel kSseKernel{ScoreKernel::Sse, dot_and_squares_sse<true>, dot_and_squares_sse<false>};
constexpr Kernel kAvx2Kernel{ScoreKernel::Avx2, dot_and_squares_avx2<true>, dot_and_squares_avx2<false>};

// __builtin_cpu_init must run before __builtin_cpu_supports when this is reached during static
// initialization, before main.
bool has_avx2_and_fma() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

const bool kWide = has_avx2_and_fma();

// Starts at the widest kernel the processor has; only force replaces it.
std::atomic<const Kernel*> chosen_kernel{kWide ? &kAvx2Kernel : &kSseKernel};

}  // namespace

const Kernel& active_kernel() { return *chosen_kernel.load(std::memory_order_acquire); }

// Any name but Avx2 gives the four-lane kernel; nothing here checks support.
const Kernel& kernel_named(ScoreKernel name) { return name == ScoreKernel::Avx2 ? kAvx2Kernel : kSseKernel; }

}  // namespace index_internal

using index_internal::active_kernel;
using index_internal::kernel_named;

// Lengths 3 and 5 compare only the first 3 elements of each.
float cosine_prefix(const float* a, size_t a_len, const float* b, size_t b_len) {
  size_t n = std::min(a_len, b_len);
  return index_internal::cosine_with(active_kernel(), a, index_internal::sum_of_squares(a, n), b, n);
}

namespace index_kernels {

// The four-lane kernel counts as supported everywhere; AVX2 only when both AVX2 and FMA were
// found.
bool supported(ScoreKernel k) { return k == ScoreKernel::Sse || index_internal::kWide; }

ScoreKernel active() { return active_kernel().name; }

DotAndSquaresResult dot_and_squares(ScoreKernel k, const float* a, const float* b, size_t n) {
  auto [dot, squares] = kernel_named(k).with_squares(a, b, n);
  return {dot, squares};
}

ScoreKernel force(ScoreKernel k) {
  if (!supported(k)) k = ScoreKernel::Sse;
  // The exchange returns the previous kernel, whose name is given back.
  return index_internal::chosen_kernel.exchange(&kernel_named(k), std::memory_order_acq_rel)->name;
}

}  // namespace index_kernels

}  // namespace quarn
