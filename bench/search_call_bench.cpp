// One semantic_search call over 10,000 cached issues in 10 projects, with the index already in step
// with them and the model loaded, against embedding the query alone (the least a search must do).
// Two of the projects hold one issue id with different texts.
//
// The call goes through the dispatcher as the interface's does; the baseline is one embedding of
// "query: " and the query through the same model holder, so the same inference session with the
// same thread settings. The two take turns call by call on the same query (which of the pair goes
// first alternates), and each round prints the medians of its calls. The first calls of the
// process, and the first run of each query's length, are timed apart from the rounds. Also
// printed: where a call's time goes, the texts embedded other than the queries, and whether
// embeddings.json was rewritten during the timed calls.
//
// First of all, a fresh process's first search: a process that runs the application's set-up on
// the same data (state.json, embeddings.json in step, the model in its cache) and, as soon as
// set-up returns, sends the search; against a fresh process that runs the same set-up and then
// embeds the query alone (which waits for the model the set-up's warm-up loads). Both timed from
// the process's start and from set-up's return to the answer; they take turns, three rounds.
//
//   search_call_bench [--issues 10000] [--calls 15] [--rounds 3]
//   search_call_bench --fresh search|embedding DIR   one fresh process's first call
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "commands/search.h"
#include "dispatch.h"
#include "embed.h"
#include "embed/pipeline.h"
#include "embed/tokenizer.h"
#include "embed_fixtures.h"
#include "index/content_hash.h"
#include "index/index.h"
#include "index_fixtures.h"
#include "run_figures.h"
#include "setup.h"
#include "shell/logging.h"
#include "shell/runtime.h"
#include "store/state_writer.h"
#include "store/store.h"

using namespace quarn;
using bench::load_average;
using bench::median;
using bench::ms_since;
using bench::random_unit;

namespace {

const char* kWords[] = {"board",    "issue",   "search",  "index",   "login",     "page",   "crash",  "fix",
                        "button",   "error",   "loading", "slow",    "update",    "status", "column", "drag",
                        "drop",     "filter",  "query",   "Fehler",  "Übersicht", "Größe",  "when",   "the",
                        "user",     "opens",   "after",   "restart", "settings",  "menu",   "dark",   "theme",
                        "language", "session", "agent",   "archive"};

std::string words(std::mt19937& rng, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += kWords[rng() % (sizeof kWords / sizeof *kWords)];
  }
  return out;
}

// An issue object as the tracker prints one, with the fields besides the text that a cache holds.
json issue(std::mt19937& rng, const std::string& id, const std::string& title) {
  std::string description = rng() % 3 == 0 ? words(rng, 10 + rng() % 30) : "";
  return json{{"id", id},
              {"title", title},
              {"description", description},
              {"status", rng() % 2 ? "open" : "in_progress"},
              {"priority", static_cast<int>(rng() % 4)},
              {"issue_type", "task"},
              {"labels", json::array({"ui", "backend"})},
              {"created_at", "2026-11-02T10:00:00Z"},
              {"updated_at", "2026-12-01T08:30:00Z"},
              {"dependency_count", 0}};
}

AppState corpus(size_t total) {
  std::mt19937 rng(7);
  AppState state;
  const size_t projects = 10;
  for (size_t p = 0; p < projects; ++p) {
    IssueCache& cache = state.issues["/dev/project-" + std::to_string(p)];
    for (size_t i = p; i < total; i += projects)
      cache.issues.push_back(issue(rng, "q" + std::to_string(p) + "-" + std::to_string(i), words(rng, 4 + rng() % 9)));
  }
  // One id in two projects with two texts.
  state.issues["/dev/project-0"].issues.back() = issue(rng, "shared-1", "Login page crashes on submit");
  state.issues["/dev/project-1"].issues.back() = issue(rng, "shared-1", "Dark theme ignores the settings menu");
  return state;
}

struct FileStamp {
  ino_t inode = 0;
  long long mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stamp(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return {};
  return {st.st_ino, static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

const char* kFreshQuery = "login page crash";

// One fresh process: the application's set-up on `dir`, then at once the first search (or the
// query's embedding alone). Prints "<ms from main to set-up's return> <ms from there to the answer>".
int fresh_child(const std::string& kind, const fs::path& dir) {
  const auto start = std::chrono::steady_clock::now();
  configure_process_runtime();
  log::set_stdout(false);
  ShellContext ctx;
  ctx.paths.data_dir = dir;
  ctx.model_hub_url = "http://127.0.0.1:9";  // the model is in the cache: never asked
  ctx.post_main = [](std::function<void()> fn) { fn(); };
  ctx.emit = [](const std::string&, const std::string&) {};
  setup_app(ctx);
  const double setup_ms = ms_since(start);
  const auto asked = std::chrono::steady_clock::now();
  bool ok = false;
  if (kind == "search") {
    std::promise<Answer> answered;
    auto future = answered.get_future();
    Call call;
    call.name = "semantic_search";
    call.args = json{{"query", kFreshQuery}, {"topK", 20}, {"projectFilter", nullptr}};
    call.resolve = [&answered](Answer a) { answered.set_value(std::move(a)); };
    dispatcher().dispatch(ctx, std::move(call));
    Answer answer = future.get();
    ok = answer.ok && answer.json.size() > 2;
    if (!answer.ok) std::fprintf(stderr, "the search failed: %s\n", answer.json.c_str());
  } else {
    auto vector = embed_query(*ctx.registry.get<Embedder>(), kFreshQuery);
    ok = vector.ok();
    if (!ok) std::fprintf(stderr, "the embedding failed: %s\n", vector.error().c_str());
  }
  std::printf("%.2f %.2f\n", setup_ms, ms_since(asked));
  std::fflush(stdout);
  ::_exit(ok ? 0 : 1);
}

struct Fresh {
  double setup_ms = 0, call_ms = 0;
};

bool run_fresh(const char* self, const char* kind, const fs::path& dir, Fresh& out) {
  const std::string cmd = std::string("'") + self + "' --fresh " + kind + " '" + dir.string() + "'";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) return false;
  const int got = std::fscanf(pipe, "%lf %lf", &out.setup_ms, &out.call_ms);
  return ::pclose(pipe) == 0 && got == 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--fresh") == 0) return fresh_child(argv[2], argv[3]);
  configure_process_runtime();
  size_t total = 10000;
  int calls = 15, rounds = 3;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--issues") == 0) total = std::stoul(argv[i + 1]);
    if (std::strcmp(argv[i], "--calls") == 0) calls = std::stoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::stoi(argv[i + 1]);
  }

  const fs::path dir = fs::temp_directory_path() / ("quarn-search-call-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);

  // The model holder loads the benchmark model from its cache, as it would the downloaded one.
  EmbedderConfig config;
  config.cache_dir = dir / "models";
  config.hub.base_url = "http://127.0.0.1:9";
  for (auto [from, remote] :
       {std::pair{fixtures().model, kModelFile}, std::pair{fixtures().tokenizer, kTokenizerFile}}) {
    fs::path to = hub_cache_path(config.hub, config.cache_dir, remote);
    fs::create_directories(to.parent_path());
    fs::create_symlink(from, to);
  }
  // Counts the texts embedded and times each model call (the pipeline alone, inside the holder).
  struct ModelCalls {
    std::atomic<size_t> texts{0};
    std::atomic<int64_t> last_start{0}, last_end{0};  // steady-clock nanoseconds
  };
  auto model_calls = std::make_shared<ModelCalls>();
  auto embedder = std::make_shared<Embedder>(config, [model_calls](const EmbedderConfig& c) -> Result<EmbedFn> {
    auto fn = load_e5_model(c);
    if (!fn) return fn;
    return EmbedFn([model_calls, inner = std::move(*fn)](const std::vector<std::string>& texts) {
      model_calls->texts += texts.size();
      model_calls->last_start = now_ns();
      auto out = inner(texts);
      model_calls->last_end = now_ns();
      return out;
    });
  });
  if (Status loaded = embedder->ensure_loaded(); !loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().c_str());
    return 1;
  }

  auto store = Store::load(dir);
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().c_str());
    return 1;
  }
  AppState state = corpus(total);
  if (Status put = (*store)->update([&](AppState& s) { s.issues = state.issues; }); !put) {
    std::fprintf(stderr, "%s\n", put.error().c_str());
    return 1;
  }

  // An index in step with the issues, as the first search over them leaves it: the vector of each
  // issue's text (random here) under the hash of the text, for a shared id the last project's.
  {
    std::mt19937 rng(3);
    IndexData data;
    for (const Doc& doc : build_docs(state.issues))
      data.entries[doc.id] = {content_hash(doc.text), random_unit(rng, 384)};
    EmbedIndex written(dir / "embeddings.json", std::move(data));
    if (Status saved = written.persist(); !saved) {
      std::fprintf(stderr, "%s\n", saved.error().c_str());
      return 1;
    }
  }

  // Fresh processes on a copy of this data: state.json, embeddings.json and the model's cache.
  {
    const fs::path fresh_dir = dir / "fresh";
    fs::create_directories(fresh_dir);
    if (!write_atomic(fresh_dir / "state.json", state).ok()) return 1;
    fs::copy_file(dir / "embeddings.json", fresh_dir / "embeddings.json");
    for (auto [from, remote] :
         {std::pair{fixtures().model, kModelFile}, std::pair{fixtures().tokenizer, kTokenizerFile}}) {
      fs::path to = hub_cache_path(config.hub, fresh_dir / "models", remote);
      fs::create_directories(to.parent_path());
      fs::create_symlink(from, to);
    }
    std::printf(
        "a fresh process's first call (set-up on state.json and embeddings.json of %.1f MB, then at once the call):\n",
        static_cast<double>(fs::file_size(fresh_dir / "embeddings.json")) / 1e6);
    std::vector<double> ratios;
    for (int round = 1; round <= rounds; ++round) {
      Fresh search, embedding;
      for (bool is_search : {round % 2 == 1, round % 2 == 0})
        if (!run_fresh(argv[0], is_search ? "search" : "embedding", fresh_dir, is_search ? search : embedding)) {
          std::fprintf(stderr, "the fresh %s failed\n", is_search ? "search" : "embedding");
          return 1;
        }
      const double ours = search.setup_ms + search.call_ms, floor = embedding.setup_ms + embedding.call_ms;
      ratios.push_back(ours / floor);
      std::printf(
          "  round %d (load %s): start to answer: search %.0f ms (set-up %.0f, call %.0f), query embedding "
          "alone %.0f ms (set-up %.0f, call %.0f); ratio %.2f\n",
          round, load_average().c_str(), ours, search.setup_ms, search.call_ms, floor, embedding.setup_ms,
          embedding.call_ms, ratios.back());
    }
    std::printf("  median start to first answer, search / query embedding alone: %.2f\n", median(ratios));
  }

  auto index = EmbedIndex::load(dir);

  Dispatcher dispatcher;
  register_search_commands(dispatcher);
  ShellContext ctx;
  ctx.paths.data_dir = dir;
  ctx.post_main = [](std::function<void()> fn) { fn(); };
  ctx.emit = [](const std::string&, const std::string&) {};
  ctx.registry.manage<Store>(*store);
  ctx.registry.manage<EmbedIndex>(index);
  ctx.registry.manage<Embedder>(embedder);

  const std::vector<std::string> queries = {"login page crash",           "dark theme",
                                            "Fehler in der Übersicht",    "drag and drop column",
                                            "slow loading after restart", "agent session archive",
                                            "search filter query"};
  auto search = [&](const std::string& query) -> Answer {
    std::promise<Answer> answered;
    auto future = answered.get_future();
    Call call;
    call.name = "semantic_search";
    call.args = json{{"query", query}, {"topK", 20}, {"projectFilter", nullptr}};
    call.resolve = [&answered](Answer a) { answered.set_value(std::move(a)); };
    dispatcher.dispatch(ctx, std::move(call));
    return future.get();
  };

  // One timed call of either kind, cut at the model call inside it: what came before the model
  // was called, the model call itself, and what came after it returned.
  struct Timed {
    double ms = 0;
    double before_ms = 0;
    double model_ms = 0;
    double after_ms = 0;
  };
  auto timed = [&](bool ours, const std::string& query) -> std::optional<Timed> {
    const int64_t start = now_ns();
    const bool ok = ours ? search(query).ok : embed_query(*embedder, query).ok();
    const int64_t end = now_ns();
    if (!ok) {
      std::fprintf(stderr, "the %s call failed\n", ours ? "search" : "query embedding");
      return std::nullopt;
    }
    const int64_t model_start = model_calls->last_start, model_end = model_calls->last_end;
    auto ms = [](int64_t ns) { return static_cast<double>(ns) / 1e6; };
    return Timed{ms(end - start), ms(model_start - start), ms(model_end - model_start), ms(end - model_end)};
  };

  std::printf(
      "semantic_search over %zu issues in 10 projects (one id shared by two), index in step, model loaded; "
      "%u cores\n",
      total, available_cores());

  // The process's first calls: the first search remembers the documents it brought the index in
  // step with, and the first model run of each input length lays out its memory plan.
  {
    auto first_search = timed(true, queries[0]);
    auto first_embedding = timed(false, queries[0]);
    if (!first_search || !first_embedding) return 1;
    std::printf(
        "first calls of the process (load %s): search %.2f ms (%.2f ms before its model call, model "
        "%.2f ms, %.2f ms after), then query embedding %.2f ms\n",
        load_average().c_str(), first_search->ms, first_search->before_ms, first_search->model_ms,
        first_search->after_ms, first_embedding->ms);
    std::vector<double> ours, baseline;
    for (size_t q = 1; q < queries.size(); ++q) {
      const bool ours_first = q % 2 == 1;
      for (bool is_ours : {ours_first, !ours_first}) {
        auto t = timed(is_ours, queries[q]);
        if (!t) return 1;
        (is_ours ? ours : baseline).push_back(t->ms);
      }
    }
    std::printf("first run of each other query's length: search %.2f ms, query embedding %.2f ms (medians)\n",
                median(ours), median(baseline));
  }

  const FileStamp file_before = stamp(dir / "embeddings.json");
  const size_t embedded_before = model_calls->texts.load();
  size_t query_count = 0;
  std::vector<double> model_in_search, model_in_baseline, search_before, search_after, baseline_before, baseline_after;
  for (int round = 1; round <= rounds; ++round) {
    std::vector<double> ours, baseline;
    for (int c = 0; c < calls; ++c) {
      const std::string& query = queries[static_cast<size_t>(c) % queries.size()];
      const bool ours_first = (c + round) % 2 == 0;
      for (bool is_ours : {ours_first, !ours_first}) {
        auto t = timed(is_ours, query);
        if (!t) return 1;
        ++query_count;
        (is_ours ? ours : baseline).push_back(t->ms);
        (is_ours ? model_in_search : model_in_baseline).push_back(t->model_ms);
        (is_ours ? search_before : baseline_before).push_back(t->before_ms);
        (is_ours ? search_after : baseline_after).push_back(t->after_ms);
      }
    }
    const double o = median(ours), b = median(baseline);
    std::printf(
        "round %d (load %s): search call %.2f ms, query embedding alone %.2f ms, ours / baseline = %.2f "
        "(goal: at most 2)\n",
        round, load_average().c_str(), o, b, o / b);
  }
  const size_t passages = model_calls->texts.load() - embedded_before - query_count;
  std::printf(
      "each call cut at its model call (medians over the rounds): search %.3f ms before, model %.2f ms, "
      "%.3f ms after; query embedding alone %.3f ms before, model %.2f ms, %.3f ms after\n",
      median(search_before), median(model_in_search), median(search_after), median(baseline_before),
      median(model_in_baseline), median(baseline_after));

  // Where a call's time goes, each part as the command does it, the medians of `calls` runs.
  {
    auto tokenizer = Tokenizer::load(fixtures().tokenizer, config.max_tokens);
    if (!tokenizer) {
      std::fprintf(stderr, "%s\n", tokenizer.error().c_str());
      return 1;
    }
    std::vector<double> tokenising, pool_hop, dispatch_hop, reading, ensuring, scoring, encoding, on_pool, on_main;
    for (int c = 0; c < calls; ++c) {
      const std::string& query = queries[static_cast<size_t>(c) % queries.size()];
      auto t0 = std::chrono::steady_clock::now();
      auto ids = tokenizer->encode(kQueryPrefix + query);
      tokenising.push_back(ms_since(t0));
      if (!ids) return 1;

      // The same embedding here and on a thread of the blocking pool, where the search runs it,
      // taking turns.
      Result<Result<Vector>> query_vector = err("");
      for (bool pool : {c % 2 == 0, c % 2 != 0}) {
        t0 = std::chrono::steady_clock::now();
        if (pool) {
          auto pooled = ctx.runtime.spawn_blocking([&] { return embed_query(*embedder, query); });
          query_vector = Runtime::join(pooled, "");
        } else {
          query_vector = Result<Vector>(embed_query(*embedder, query));
        }
        (pool ? on_pool : on_main).push_back(ms_since(t0));
        if (!query_vector || !*query_vector) return 1;
      }

      // A task command that answers at once (an empty query): the worker pool and the answer's way back.
      t0 = std::chrono::steady_clock::now();
      search("   ");
      dispatch_hop.push_back(ms_since(t0));

      // One job on the blocking pool and the wait for it.
      t0 = std::chrono::steady_clock::now();
      auto nothing = ctx.runtime.spawn_blocking([] { return 0; });
      (void)Runtime::join(nothing, "");
      pool_hop.push_back(ms_since(t0));

      // As the command reads them: the remembered documents, checked against the caches' counts.
      t0 = std::chrono::steady_clock::now();
      auto docs = index->remembered_docs();
      (*store)->with_issue_versions([&](const AppState& s, const std::vector<uint64_t>& versions) {
        if (auto fresh = docs_for(s.issues, versions, docs.get())) docs = std::move(fresh);
      });
      reading.push_back(ms_since(t0));
      t0 = std::chrono::steady_clock::now();
      Status ensured = index->ensure(*embedder, docs);
      ensuring.push_back(ms_since(t0));
      t0 = std::chrono::steady_clock::now();
      auto hits = index->search(**query_vector, 20);
      scoring.push_back(ms_since(t0));
      if (!ensured || !hits) return 1;
      t0 = std::chrono::steady_clock::now();
      std::string answer = scored_ids_json(*hits);
      encoding.push_back(ms_since(t0));
      if (answer.size() < 2) return 1;
    }
    std::printf(
        "parts: tokenising %.3f ms (inside the model call), query embedding on this thread %.2f ms and "
        "on a blocking-pool thread %.2f ms; dispatch of a call that answers at once %.3f ms, blocking-pool job "
        "and wait %.3f ms; documents read from the store %.3f ms, index brought in step %.3f ms, scoring and "
        "top 20 %.2f ms, answer encoded %.3f ms\n",
        median(tokenising), median(on_main), median(on_pool), median(dispatch_hop), median(pool_hop), median(reading),
        median(ensuring), median(scoring), median(encoding));
  }
  std::printf("during the timed calls: %zu issue texts embedded, embeddings.json %s\n", passages,
              stamp(dir / "embeddings.json") == file_before ? "not rewritten" : "REWRITTEN");
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
