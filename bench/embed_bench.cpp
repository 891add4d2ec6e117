// Embedding throughput of the whole pipeline (tokenize, batch, run, pool, normalise) against ONNX
// Runtime alone running the same already-tokenised batches, on a model of the real shape (12
// layers, hidden 384, 12 heads, FFN 1536) with random weights, made on first run by
// tests/fixtures/make_tiny_model.py into bench-fixtures/ beside this executable.
//
// Each side runs in a fresh process of its own (this executable with --child), with a fresh
// inference session created as the model holder creates it, so that neither finds memory or plans
// that the other laid out; the two take turns at going first. Each child embeds the 1,000 texts
// twice: the first pass is what building the index pays (memory plans laid out, the arena grown),
// the second what a later large call pays.
//
//   embed_bench [--rounds 3] [--child pipeline|ort]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "embed/ort_session.h"
#include "embed/pipeline.h"
#include "embed/tokenizer.h"
#include "embed_fixtures.h"
#include "run_figures.h"
#include "shell/runtime.h"

using namespace quarn;
using bench::load_average;
using bench::median;
using bench::ms_since;

namespace {

constexpr size_t kTexts = 1000;
const size_t kBatchBudget = EmbedderConfig{}.batch_token_budget;

// Issue texts of mixed length: a title of 4 to 12 words, and for most a description of up to 150
// words (some long ones cut at 512 tokens).
std::vector<std::string> issue_texts() {
  static const char* words[] = {"board",    "issue",   "search",  "index",   "login",     "page",   "crash",  "fix",
                                "button",   "error",   "loading", "slow",    "update",    "status", "column", "drag",
                                "drop",     "filter",  "query",   "Fehler",  "Übersicht", "Größe",  "when",   "the",
                                "user",     "opens",   "after",   "restart", "settings",  "menu",   "dark",   "theme",
                                "language", "session", "agent",   "archive"};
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

// One side: prints "<first pass ms> <second pass ms> <tokens>".
int child(const std::string& side) {
  configure_process_runtime();
  auto runner = OrtRunner::create(ort::resolve_library({}), fixtures().model);
  auto tokenizer = Tokenizer::load(fixtures().tokenizer, 512);
  if (!runner || !tokenizer) {
    std::fprintf(stderr, "cannot load the benchmark model: %s\n",
                 runner ? tokenizer.error().c_str() : runner.error().c_str());
    return 1;
  }
  const auto texts = issue_texts();
  std::vector<std::vector<int64_t>> tokens;
  size_t token_count = 0;
  for (const auto& t : texts) {
    tokens.push_back(*tokenizer->encode(t));
    token_count += tokens.back().size();
  }
  double passes[2] = {};
  if (side == "pipeline") {
    TextEmbedding pipeline(std::move(tokenizer).value(), std::move(*runner), kBatchBudget);
    for (double& pass : passes) {
      auto start = std::chrono::steady_clock::now();
      auto vectors = pipeline.embed(texts);
      pass = ms_since(start);
      if (!vectors || vectors->size() != texts.size()) {
        std::fprintf(stderr, "embedding failed: %s\n", vectors ? "wrong count" : vectors.error().c_str());
        return 1;
      }
    }
  } else {
    std::vector<size_t> lengths;
    for (const auto& t : tokens) lengths.push_back(t.size());
    std::vector<TokenBatch> batches;
    for (const auto& members : plan_batches(lengths, kBatchBudget)) batches.push_back(make_batch(tokens, members));
    for (double& pass : passes) {
      auto start = std::chrono::steady_clock::now();
      for (const auto& b : batches) {
        auto out = (*runner)->run(b.ids, b.mask, b.batch, b.seq);
        if (!out) {
          std::fprintf(stderr, "run failed: %s\n", out.error().c_str());
          return 1;
        }
      }
      pass = ms_since(start);
    }
  }
  std::printf("%.2f %.2f %zu\n", passes[0], passes[1], token_count);
  return 0;
}

struct Passes {
  double first = 0, second = 0;
  size_t tokens = 0;
};

bool run_child(const char* self, const char* side, Passes& out) {
  const std::string cmd = std::string("'") + self + "' --child " + side;
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) return false;
  const int got = std::fscanf(pipe, "%lf %lf %zu", &out.first, &out.second, &out.tokens);
  return ::pclose(pipe) == 0 && got == 3;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--child") == 0) return child(argv[i + 1]);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
  }
  (void)fixtures();  // made once here, not inside the timed children
  std::printf("embedding %zu issue texts, each side in a fresh process with a fresh session; %u cores; load %s\n",
              kTexts, available_cores(), load_average().c_str());
  std::vector<double> first_ratios, second_ratios;
  for (int round = 1; round <= rounds; ++round) {
    Passes pipeline, alone;
    const bool pipeline_first = round % 2 == 1;
    for (bool is_pipeline : {pipeline_first, !pipeline_first}) {
      if (!run_child(argv[0], is_pipeline ? "pipeline" : "ort", is_pipeline ? pipeline : alone)) {
        std::fprintf(stderr, "the %s run failed\n", is_pipeline ? "pipeline" : "ONNX Runtime alone");
        return 1;
      }
    }
    first_ratios.push_back(pipeline.first / alone.first);
    second_ratios.push_back(pipeline.second / alone.second);
    std::printf(
        "round %d (load %s; %s first): first pass: pipeline %.0f ms (%.0f texts/s), ONNX Runtime alone %.0f ms, "
        "ratio %.2f; second pass: %.0f ms against %.0f ms, ratio %.2f (%zu tokens)\n",
        round, load_average().c_str(), pipeline_first ? "pipeline" : "ONNX Runtime alone", pipeline.first,
        1000.0 * kTexts / pipeline.first, alone.first, first_ratios.back(), pipeline.second, alone.second,
        second_ratios.back(), pipeline.tokens);
  }
  std::printf("median pipeline / ONNX Runtime alone over %d rounds: first pass %.2f, second pass %.2f; load %s\n",
              rounds, median(first_ratios), median(second_ratios), load_average().c_str());
  return 0;
}
