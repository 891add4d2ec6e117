// Resident memory of embedding 10,000 short issue texts in one call (what the index sends when it
// is built), with the real-shape random-weight model, against the model file's size.
//
// Each measure runs in a process of its own (this executable with --child), so that one run's
// memory does not carry into the next:
//   ours      as the application runs: its process start-up settings, the inference session
//             created as the holder creates it (our memory settings);
//   baseline  the allocator's and the runtime's defaults.
// More modes for looking into one setting at a time (--child MODE): "unpooled" (no CPU memory arena
// and no memory plans), "runtime-defaults" (our process settings, the runtime's memory defaults),
// and ours with settings changed, joined by "+": "own-arena" (the session's own arena, which
// doubles as it grows), "exact-arena" (the environment's, which grows by what is asked),
// "weights-in-arena", "no-pattern" (no memory plans), "no-shrink", "shrink-each-run" (the arena
// shrunk after every run), "shrink-each-call" (once, after a call's last run), "no-trim" (the
// pipeline does not hand freed heap memory back after a large call), "mmap" (the allocator's
// threshold for blocks of their own fixed at 1 MB, so that freed arena regions go back at once).
// Three rounds, the two measures taking turns. Figures from /proc/self/status: VmRSS once the
// model is loaded and after the embedding, VmHWM (the peak). Goals: ours peaks no higher than the
// baseline, and holds at most 150 MB over the model's size once the call is over.
//
//   embed_memory_bench [--texts 10000] [--rounds 3 | --round N] [--against MODE (baseline)] [--child MODE]
//
// --round N runs round N alone (who goes first as in that round of a whole run), so that the rounds
// can run side by side on a slow machine: the memory figures of processes of their own do not
// depend on what runs beside them (their times do).
#include <malloc.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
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

namespace {

const size_t kBatchBudget = EmbedderConfig{}.batch_token_budget;

double status_mb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t len = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, len, field) == 0 && line[len] == ':') return std::stod(line.substr(len + 1)) / 1024.0;
  return 0;
}

// Issue titles of 4 to 12 words, a third of them with a line or two of description.
std::vector<std::string> short_texts(size_t count) {
  static const char* words[] = {"board",    "issue",   "search",  "index",   "login",     "page",   "crash",  "fix",
                                "button",   "error",   "loading", "slow",    "update",    "status", "column", "drag",
                                "drop",     "filter",  "query",   "Fehler",  "Übersicht", "Größe",  "when",   "the",
                                "user",     "opens",   "after",   "restart", "settings",  "menu",   "dark",   "theme",
                                "language", "session", "agent",   "archive"};
  std::mt19937 rng(11);
  auto word = [&] { return std::string(words[rng() % (sizeof words / sizeof *words)]); };
  std::vector<std::string> texts;
  texts.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    std::string text = kPassagePrefix;
    const size_t title = 4 + rng() % 9;
    for (size_t w = 0; w < title; ++w) text += (w ? " " : "") + word();
    if (rng() % 3 == 0) {
      text += "\n";
      const size_t body = 10 + rng() % 30;
      for (size_t w = 0; w < body; ++w) text += (w ? " " : "") + word();
    }
    texts.push_back(std::move(text));
  }
  return texts;
}

struct Mode {
  const char* name;
  bool process_settings;
  RunMemory memory;
  bool trim = true;
  size_t mmap_threshold = 0;  // 0: the allocator's own, which moves up as large blocks are freed
};

// A mode's name, or ours with several settings changed, joined by "+" ("no-pattern+shrink-each-run").
Mode mode_named(const std::string& name) {
  if (name == "baseline") return {"baseline", false, RunMemory::runtime_defaults(), false};
  if (name == "unpooled") return {"unpooled", false, RunMemory::unpooled(), false};
  if (name == "runtime-defaults") return {"runtime-defaults", true, RunMemory::runtime_defaults(), false};
  RunMemory ours;
  bool trim = true;
  size_t mmap_threshold = 0;
  for (size_t at = 0; at <= name.size();) {
    size_t end = name.find('+', at);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(at, end - at);
    if (part == "own-arena") ours.exact_arena = false;
    if (part == "exact-arena") ours.exact_arena = true;
    if (part == "weights-in-arena") ours.weights_outside_arena = false;
    if (part == "no-pattern") ours.mem_pattern = false;
    if (part == "pattern") ours.mem_pattern = true;
    if (part == "no-shrink") ours.shrink = RunMemory::Shrink::Never;
    if (part == "shrink-each-run") ours.shrink = RunMemory::Shrink::AfterEachRun;
    if (part == "shrink-each-call") ours.shrink = RunMemory::Shrink::AfterEachCall;
    if (part == "no-trim") trim = false;
    if (part == "mmap") mmap_threshold = size_t{1} << 20;
    at = end + 1;
  }
  return {"ours", true, ours, trim, mmap_threshold};
}

int child(const Mode& mode, size_t count) {
  if (mode.process_settings) configure_process_runtime();
  if (mode.mmap_threshold) ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(mode.mmap_threshold));
  auto runner = OrtRunner::create(ort::resolve_library({}), fixtures().model, 0, mode.memory);
  auto tokenizer = Tokenizer::load(fixtures().tokenizer, 512);
  if (!runner || !tokenizer) {
    std::fprintf(stderr, "cannot load the benchmark model: %s\n",
                 runner ? tokenizer.error().c_str() : runner.error().c_str());
    return 1;
  }
  TextEmbedding pipeline(std::move(tokenizer).value(), std::move(*runner), kBatchBudget, mode.trim);
  const std::vector<std::string> texts = short_texts(count);
  const double loaded = status_mb("VmRSS");
  const auto start = std::chrono::steady_clock::now();
  auto vectors = pipeline.embed(texts);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!vectors || vectors->size() != count) {
    std::fprintf(stderr, "embedding failed: %s\n", vectors ? "wrong count" : vectors.error().c_str());
    return 1;
  }
  // A digest of every vector's bytes: the memory settings must not change a single bit.
  uint64_t digest = 14695981039346656037ULL;
  for (const auto& v : *vectors)
    for (unsigned char byte : std::string_view(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(float)))
      digest = (digest ^ byte) * 1099511628211ULL;
  std::printf("%.1f %.1f %.1f %.2f %llu\n", loaded, status_mb("VmRSS"), status_mb("VmHWM"), seconds,
              static_cast<unsigned long long>(digest));
  return 0;
}

struct Figures {
  double loaded = 0, after = 0, peak = 0, seconds = 0;
  unsigned long long digest = 0;
};

FILE* start_child(const char* self, const char* mode, size_t count) {
  const std::string cmd = std::string("'") + self + "' --child " + mode + " --texts " + std::to_string(count);
  return ::popen(cmd.c_str(), "r");
}

bool finish_child(FILE* pipe, Figures& out) {
  if (!pipe) return false;
  const int got =
      std::fscanf(pipe, "%lf %lf %lf %lf %llu", &out.loaded, &out.after, &out.peak, &out.seconds, &out.digest);
  return ::pclose(pipe) == 0 && got == 5;
}

}  // namespace

int main(int argc, char** argv) {
  size_t count = 10000;
  int first_round = 1, rounds = 3;
  const char* mode = nullptr;
  const char* against = "baseline";
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--against") == 0) against = argv[i + 1];
    if (std::strcmp(argv[i], "--texts") == 0) count = std::stoul(argv[i + 1]);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::stoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--round") == 0) first_round = rounds = std::stoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--child") == 0) mode = argv[i + 1];
  }
  if (mode) return child(mode_named(mode), count);

  const double model_mb = static_cast<double>(fs::file_size(fixtures().model)) / (1024.0 * 1024.0);
  std::printf("embedding %zu short texts in one call; model file %.1f MB; %u cores; load %s\n", count, model_mb,
              available_cores(), load_average().c_str());
  std::vector<double> peak_ratios, after_ratios;
  for (int round = first_round; round <= rounds; ++round) {
    Figures ours, baseline;
    const bool ours_first = round % 2 == 0;
    for (int k = 0; k < 2; ++k) {
      const bool is_ours = (k == 0) == ours_first;
      if (!finish_child(start_child(argv[0], is_ours ? "ours" : against, count), is_ours ? ours : baseline)) {
        std::fprintf(stderr, "the %s run failed\n", is_ours ? "ours" : against);
        return 1;
      }
    }
    auto line = [&](const char* name, const Figures& f) {
      std::printf("  %-8s loaded %.1f MB, after %.1f MB (model + %.1f MB), peak %.1f MB, %.1f s\n", name, f.loaded,
                  f.after, f.after - model_mb, f.peak, f.seconds);
    };
    std::printf("round %d (load %s; %s first)\n", round, load_average().c_str(), ours_first ? "ours" : against);
    line("ours", ours);
    line(against, baseline);
    peak_ratios.push_back(ours.peak / baseline.peak);
    after_ratios.push_back(ours.after / baseline.after);
    std::printf(
        "  peak: ours / baseline = %.2f (goal: at most 1); after: ours / baseline = %.2f, ours over the "
        "model's size %.1f MB (goal: at most 150); time ours / baseline = %.2f; vectors %s\n",
        peak_ratios.back(), after_ratios.back(), ours.after - model_mb, ours.seconds / baseline.seconds,
        ours.digest == baseline.digest ? "bit-identical" : "DIFFER");
    if (ours.digest != baseline.digest) return 1;
  }
  std::printf("median over %zu rounds: peak ours / baseline %.2f, after ours / baseline %.2f; load %s\n",
              peak_ratios.size(), median(peak_ratios), median(after_ratios), load_average().c_str());
  return 0;
}
