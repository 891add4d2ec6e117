#pragma once
// The kernels that score an entry against a query (its dot product with the query and its own sum
// of squares in one pass): eight lanes in two SSE registers, or sixteen in two AVX2 registers with
// fused multiply-adds. Searches use the widest the processor has.
#include <cmath>
#include <cstddef>

namespace quarn {

enum class ScoreKernel { Sse, Avx2 };

// Cosine similarity over the common prefix of the two vectors; 0 when either part is all zeros.
float cosine_prefix(const float* a, size_t a_len, const float* b, size_t b_len);

namespace index_kernels {

bool supported(ScoreKernel kernel);
// The kernel that searches and cosine_prefix use now.
ScoreKernel active();
// Makes every later search and cosine_prefix use `kernel` (the SSE one when `kernel` is not
// supported here), so that each kernel can be run on one machine; gives the one used before.
ScoreKernel force(ScoreKernel kernel);

struct DotAndSquaresResult {
  float dot;
  float squares;
};
// One pass of `kernel`, which must be supported: the dot product of a and b, and b's sum of squares.
DotAndSquaresResult dot_and_squares(ScoreKernel kernel, const float* a, const float* b, size_t n);

}  // namespace index_kernels

// The kernels as the index's search calls them.
namespace index_internal {

struct DotAndSquares {
  float dot;
  float squares;  // of b; 0 when not asked for
};

using DotAndSquaresFn = DotAndSquares (*)(const float*, const float*, size_t);

// One kernel's two forms: with the second vector's sum of squares, and the dot product alone.
struct Kernel {
  ScoreKernel name;
  DotAndSquaresFn with_squares;
  DotAndSquaresFn dot_only;
};

// The kernel in use: the widest the processor has, unless a test has chosen another.
const Kernel& active_kernel();
const Kernel& kernel_named(ScoreKernel name);

// Sums in two sets of four lanes held in vector registers (the sums may be taken in any order).
float sum_of_squares(const float* a, size_t n);

// The cosine given the query prefix's sum of squares.
inline float cosine_with(const Kernel& k, const float* a, float a_squares, const float* b, size_t n) {
  auto [d, sb] = k.with_squares(a, b, n);
  if (a_squares == 0 || sb == 0) return 0;
  return d / (std::sqrt(a_squares) * std::sqrt(sb));
}

}  // namespace index_internal

}  // namespace quarn
