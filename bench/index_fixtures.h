#pragma once
// Embedding vectors for benchmarks that fill an index without running the model: random points on
// the unit sphere, of the model's dimension unless told.
#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

namespace quarn::bench {

constexpr size_t kEmbeddingDim = 384;

inline std::vector<float> random_unit(std::mt19937& rng, size_t dim = kEmbeddingDim) {
  std::normal_distribution<float> normal;
  std::vector<float> v(dim);
  float sum = 0;
  for (float& x : v) {
    x = normal(rng);
    sum += x * x;
  }
  for (float& x : v) x /= std::sqrt(sum);
  return v;
}

}  // namespace quarn::bench
