// One semantic_search call over 10,000 cached issues in 10 projects, with the index already in step
// with them and the model loaded, against embedding the query alone (the least a search must do).
// Two of the projects hold one issue id with different texts.
//
// The call goes through the dispatcher as the interface's does; the baseline is one embedding of
// "query: " and the query through the same model holder. Three rounds, the two taking turns, each
// the median of its calls. Also printed: texts embedded other than the queries, and whether
// embeddings.json was rewritten, during the timed calls.
//
//   search_call_bench [--issues 10000] [--calls 15] [--rounds 3]
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "commands/search.h"
#include "dispatch.h"
#include "embed.h"
#include "embed/pipeline.h"
#include "embed_fixtures.h"
#include "index.h"
#include "shell/runtime.h"
#include "store.h"

using namespace quarn;

namespace {

const char* kWords[] = {"board", "issue", "search", "index", "login", "page", "crash", "fix", "button", "error",
                        "loading", "slow", "update", "status", "column", "drag", "drop", "filter", "query",
                        "Fehler", "Übersicht", "Größe", "when", "the", "user", "opens", "after", "restart",
                        "settings", "menu", "dark", "theme", "language", "session", "agent", "archive"};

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

std::vector<float> random_unit(std::mt19937& rng, size_t dim) {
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

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::string load_average() {
  double load[3] = {};
  if (::getloadavg(load, 3) != 3) return "?";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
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
  for (auto [from, remote] : {std::pair{fixtures().model, kModelFile}, std::pair{fixtures().tokenizer, kTokenizerFile}}) {
    fs::path to = hub_cache_path(config.hub, config.cache_dir, remote);
    fs::create_directories(to.parent_path());
    fs::create_symlink(from, to);
  }
  auto embedded = std::make_shared<std::atomic<size_t>>(0);
  auto embedder = std::make_shared<Embedder>(config, [embedded](const EmbedderConfig& c) -> Result<EmbedFn> {
    auto fn = load_e5_model(c);
    if (!fn) return fn;
    return EmbedFn([embedded, inner = std::move(*fn)](const std::vector<std::string>& texts) {
      *embedded += texts.size();
      return inner(texts);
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
    for (const Doc& doc : build_docs(state.issues)) data.entries[doc.id] = {content_hash(doc.text), random_unit(rng, 384)};
    EmbedIndex written(dir / "embeddings.json", std::move(data));
    if (Status saved = written.persist(); !saved) {
      std::fprintf(stderr, "%s\n", saved.error().c_str());
      return 1;
    }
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

  const std::vector<std::string> queries = {"login page crash", "dark theme", "Fehler in der Übersicht",
                                            "drag and drop column", "slow loading after restart",
                                            "agent session archive", "search filter query"};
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

  // The first call remembers what it has brought in step; it is not timed.
  if (Answer first = search(queries[0]); !first.ok) {
    std::fprintf(stderr, "search failed: %s\n", first.json.c_str());
    return 1;
  }

  std::printf("semantic_search over %zu issues in 10 projects (one id shared by two), index in step, model loaded; "
              "%u cores\n",
              total, available_cores());
  const FileStamp file_before = stamp(dir / "embeddings.json");
  const size_t embedded_before = embedded->load();
  size_t query_count = 0;
  for (int round = 1; round <= rounds; ++round) {
    std::vector<double> ours, baseline;
    const bool ours_first = round % 2 == 1;
    for (int half = 0; half < 2; ++half) {
      const bool is_ours = (half == 0) == ours_first;
      for (int c = 0; c < calls; ++c) {
        const std::string& query = queries[static_cast<size_t>(c) % queries.size()];
        const auto start = std::chrono::steady_clock::now();
        bool ok = true;
        if (is_ours) {
          ok = search(query).ok;
        } else {
          ok = embed_query(*embedder, query).ok();
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (!ok) {
          std::fprintf(stderr, "the %s call failed\n", is_ours ? "search" : "query embedding");
          return 1;
        }
        ++query_count;
        (is_ours ? ours : baseline).push_back(ms);
      }
    }
    const double o = median(ours), b = median(baseline);
    std::printf("round %d (load %s): search call %.2f ms, query embedding alone %.2f ms, ours / baseline = %.2f "
                "(goal: at most 2)\n",
                round, load_average().c_str(), o, b, o / b);
  }
  const size_t passages = embedded->load() - embedded_before - query_count;

  // Where the difference goes: the parts of a call other than the query's embedding.
  {
    std::vector<double> reading, ensuring, searching;
    auto query = embed_query(*embedder, queries[0]);
    for (int c = 0; c < calls; ++c) {
      // As the command reads them: the remembered documents, checked against the caches' counts.
      auto t0 = std::chrono::steady_clock::now();
      auto docs = index->remembered_docs();
      (*store)->with_issue_versions([&](const AppState& s, const std::vector<uint64_t>& versions) {
        if (auto fresh = docs_for(s.issues, versions, docs.get())) docs = std::move(fresh);
      });
      auto t1 = std::chrono::steady_clock::now();
      Status ensured = index->ensure(*embedder, docs);
      auto t2 = std::chrono::steady_clock::now();
      auto hits = index->search(*query, 20);
      auto t3 = std::chrono::steady_clock::now();
      if (!ensured || !hits) return 1;
      reading.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      ensuring.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
      searching.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
    }
    std::printf("parts: documents read from the store %.2f ms, index brought in step %.2f ms, scoring %.2f ms\n",
                median(reading), median(ensuring), median(searching));
  }
  std::printf("during the timed calls: %zu issue texts embedded, embeddings.json %s\n", passages,
              stamp(dir / "embeddings.json") == file_before ? "not rewritten" : "REWRITTEN");
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
