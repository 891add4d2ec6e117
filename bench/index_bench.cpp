// The embedding index: search over 10,000 and 50,000 entries against one plain pass that reads
// every vector (a dot product over a contiguous copy of them), and saving and loading
// embeddings.json with 10,000 entries.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "index/index.h"
#include "index_fixtures.h"

using namespace quarn;
using bench::random_unit;
namespace fs = std::filesystem;

namespace {

constexpr size_t kDim = bench::kEmbeddingDim;

// Seeded with `n`, so each size gets the same entries on every run; keys run from "proj-0" to
// "proj-(n-1)", each with a unit vector of kDim floats.
IndexData random_index(size_t n) {
  std::mt19937 rng(static_cast<unsigned>(n));
  IndexData data;
  for (size_t i = 0; i < n; ++i) data.entries["proj-" + std::to_string(i)] = {rng(), random_unit(rng)};
  return data;
}

// Named by the process id, so two benchmark processes running at once never write the same
// embeddings.json.
fs::path bench_dir() {
  fs::path dir = fs::temp_directory_path() / ("quarn-index-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}

// Times only `search`; writing and loading the file happen once, before the timed loop.
void BM_Search(benchmark::State& state) {
  size_t n = static_cast<size_t>(state.range(0));
  // Searched as the application does: an index read from its file at start.
  fs::path dir = bench_dir();
  {
    EmbedIndex written(dir / "embeddings.json", random_index(n));
    (void)written.persist();
  }
  auto index = EmbedIndex::load(dir);
  std::mt19937 rng(1);
  auto query = random_unit(rng);
  for (auto _ : state) {
    // Asks for the best 20 of all `n` entries, so each iteration costs about one pass over the
    // index.
    auto hits = index->search(query, 20);
    benchmark::DoNotOptimize(hits);
  }
  // One item per entry scored, so items per second can be compared directly with
  // BM_ReadAllVectorsOnce at the same `n`.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

void BM_ReadAllVectorsOnce(benchmark::State& state) {
  size_t n = static_cast<size_t>(state.range(0));
  IndexData data = random_index(n);
  std::vector<float> flat;
  flat.reserve(n * kDim);
  for (const auto& [id, e] : data.entries) flat.insert(flat.end(), e.vec.begin(), e.vec.end());
  std::mt19937 rng(1);
  auto query = random_unit(rng);
  std::vector<float> scores(n);
  for (auto _ : state) {
    for (size_t i = 0; i < n; ++i) {
      const float* v = flat.data() + i * kDim;
      // Eight running sums per vector, one per lane; the inner step of 8 needs kDim to be a
      // multiple of 8 (384 gives 48 steps), otherwise the last reads would run past the vector.
      float lanes[8] = {};
      for (size_t j = 0; j < kDim; j += 8)
        for (size_t l = 0; l < 8; ++l) lanes[l] += query[j + l] * v[j + l];
      float dot = 0;
      for (float x : lanes) dot += x;
      scores[i] = dot;
    }
    // Without these the compiler could drop the unread `scores` writes and time an empty loop.
    benchmark::DoNotOptimize(scores.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

void BM_Save(benchmark::State& state) {
  size_t n = static_cast<size_t>(state.range(0));
  IndexData data = random_index(n);
  fs::path dir = bench_dir();
  size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A fresh index each time: an index skips a save of a state it has already written.
    auto index = std::make_unique<EmbedIndex>(dir / "embeddings.json", data);
    state.ResumeTiming();
    Status saved = index->persist();
    if (!saved) {
      state.SkipWithError(saved.error().c_str());
      return;
    }
    // The file size is read and the index destroyed with the timer paused, so only `persist` is
    // counted.
    state.PauseTiming();
    bytes = fs::file_size(dir / "embeddings.json");
    index.reset();
    state.ResumeTiming();
  }
  state.counters["file_bytes"] = static_cast<double>(bytes);
}

void BM_Load(benchmark::State& state) {
  size_t n = static_cast<size_t>(state.range(0));
  fs::path dir = bench_dir();
  {
    EmbedIndex index(dir / "embeddings.json", random_index(n));
    (void)index.persist();
  }
  for (auto _ : state) {
    // Each iteration reads and parses the same file written once before the loop.
    auto index = EmbedIndex::load(dir);
    benchmark::DoNotOptimize(index);
  }
}

}  // namespace

BENCHMARK(BM_Search)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAllVectorsOnce)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load)->Arg(10000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
