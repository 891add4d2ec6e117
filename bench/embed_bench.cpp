// Embedding throughput of the whole pipeline (tokenize, batch, run, pool, normalise) against ONNX
// Runtime alone running the same already-tokenised batches, on a model of the real shape (12
// layers, hidden 384, 12 heads, FFN 1536) with random weights, made on first run by
// tests/fixtures/make_tiny_model.py into bench-fixtures/ beside this executable.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "embed/ort_session.h"
#include "embed/pipeline.h"
#include "embed/tokenizer.h"
#include "embed_fixtures.h"

using namespace quarn;
namespace fs = std::filesystem;

namespace {

constexpr size_t kTexts = 1000;
constexpr size_t kBatchBudget = 8192;

// Issue texts of mixed length: a title of 4 to 12 words, and for most a description of up to 150
// words (some long ones cut at 512 tokens).
std::vector<std::string> issue_texts() {
  static const char* words[] = {"board", "issue", "search", "index", "login", "page", "crash", "fix", "button", "error",
                                "loading", "slow", "update", "status", "column", "drag", "drop", "filter", "query",
                                "Fehler", "Übersicht", "Größe", "when", "the", "user", "opens", "after", "restart",
                                "settings", "menu", "dark", "theme", "language", "session", "agent", "archive"};
  std::mt19937 rng(3);
  auto word = [&] { return std::string(words[rng() % (sizeof words / sizeof *words)]); };
  std::vector<std::string> texts;
  for (size_t i = 0; i < kTexts; ++i) {
    std::string text = "passage: ";
    size_t title = 4 + rng() % 9;
    for (size_t w = 0; w < title; ++w) text += (w ? " " : "") + word();
    size_t kind = rng() % 10;
    size_t body = kind < 3 ? 0 : kind < 8 ? rng() % 60 : kind < 9 ? 60 + rng() % 90 : 400 + rng() % 200;
    if (body) text += "\n";
    for (size_t w = 0; w < body; ++w) text += (w ? " " : "") + word();
    texts.push_back(std::move(text));
  }
  return texts;
}

size_t total_tokens(const std::vector<std::vector<int64_t>>& tokens) {
  size_t n = 0;
  for (const auto& t : tokens) n += t.size();
  return n;
}

void BM_Pipeline(benchmark::State& state) {
  auto runner = OrtRunner::create(ort::resolve_library({}), fixtures().model);
  auto tokenizer = Tokenizer::load(fixtures().tokenizer, 512);
  if (!runner || !tokenizer) {
    state.SkipWithError("cannot load the benchmark model");
    return;
  }
  TextEmbedding pipeline(std::move(tokenizer).value(), std::move(*runner), kBatchBudget);
  auto texts = issue_texts();
  for (auto _ : state) {
    auto vectors = pipeline.embed(texts);
    if (!vectors) {
      state.SkipWithError(vectors.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(vectors->data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
  state.counters["tokens"] = static_cast<double>(total_tokens(*pipeline.tokenize(texts)));
}

void BM_OrtAloneSameBatches(benchmark::State& state) {
  auto runner = OrtRunner::create(ort::resolve_library({}), fixtures().model);
  auto tokenizer = Tokenizer::load(fixtures().tokenizer, 512);
  if (!runner || !tokenizer) {
    state.SkipWithError("cannot load the benchmark model");
    return;
  }
  auto texts = issue_texts();
  std::vector<std::vector<int64_t>> tokens;
  for (const auto& t : texts) tokens.push_back(*tokenizer->encode(t));
  std::vector<size_t> lengths;
  for (const auto& t : tokens) lengths.push_back(t.size());
  std::vector<TokenBatch> batches;
  for (const auto& members : plan_batches(lengths, kBatchBudget)) batches.push_back(make_batch(tokens, members));
  for (auto _ : state) {
    for (const auto& b : batches) {
      auto out = (*runner)->run(b.ids, b.mask, b.batch, b.seq);
      if (!out) {
        state.SkipWithError(out.error().c_str());
        return;
      }
      benchmark::DoNotOptimize(out->data());
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
  state.counters["batches"] = static_cast<double>(batches.size());
}

void BM_TokenizeOnly(benchmark::State& state) {
  auto tokenizer = Tokenizer::load(fixtures().tokenizer, 512);
  auto texts = issue_texts();
  for (auto _ : state) {
    for (const auto& t : texts) benchmark::DoNotOptimize(tokenizer->encode(t));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
}

}  // namespace

BENCHMARK(BM_TokenizeOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrtAloneSameBatches)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Pipeline)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
