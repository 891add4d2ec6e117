// Cost of an issue-cache refresh and of rewriting a large state file.
//
// Refresh: a project with 5,000 issues, served by the `qn` double (tests/fixtures/qn). The whole
// refresh is measured, and beside it the two parts it is made of: the time inside the `qn`
// processes (start, run, output read) and our own work on the captured output (decode, parse,
// merge, persist).
//
// Rewrite: a state holding 20 projects of 2,000 issues each, rewritten by Store::mutate (serialise,
// write, fsync, rename), beside serialising alone and beside writing the same bytes with one write
// and an fsync.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>
#include <filesystem>
#include <random>

#include "commands/issues.h"
#include "issue_fixtures.h"
#include "shell/child_process.h"
#include "shell/runtime.h"
#include "store/state_writer.h"
#include "store/store.h"
#include "tracker.h"
#include "util/utf8.h"

using namespace quarn;
namespace fs = std::filesystem;

namespace {

fs::path fixtures_dir() {
  // Named by QUARN_SOURCE, else found above the working directory (a build tree inside the sources).
  if (const char* src = std::getenv("QUARN_SOURCE")) return fs::path(src) / "tests" / "fixtures";
  fs::path here = fs::current_path();
  for (fs::path p = here; !p.empty() && p != p.root_path(); p = p.parent_path())
    if (fs::exists(p / "tests" / "fixtures" / "qn")) return p / "tests" / "fixtures";
  return here / "tests" / "fixtures";
}

fs::path bench_root() {
  // On the real disk (not a RAM file system), so that fsync costs what it costs.
  fs::path root = fs::current_path() / "quarn-bench-tmp";
  fs::create_directories(root);
  return root;
}

using quarn::bench::make_issue;

struct RefreshFixture {
  fs::path root = bench_root() / "refresh";
  fs::path project = root / "project";
  fs::path data = root / "data";
  std::shared_ptr<Store> store;
  Runtime runtime;
  std::string path_value;

  RefreshFixture() {
    child::ignore_sigpipe();
    fs::remove_all(root);
    fs::create_directories(project / ".quarn");
    json issues = json::array();
    for (int i = 0; i < 5000; ++i) issues.push_back(make_issue("p-" + std::to_string(i), i));
    json doubled = {{"issues", issues}, {"blocked", {"p-7", "p-14", "p-21"}}};
    std::string text = doubled.dump();
    int fd = ::open((project / ".quarn" / "double-issues.json").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
    const char* old = std::getenv("PATH");
    path_value = fixtures_dir().string() + ":" + (old ? old : "/usr/bin:/bin");
    ::setenv("PATH", path_value.c_str(), 1);
    ::unsetenv("QN_DOUBLE_LOG");
    store = Store::load(data).value();
    // A first refresh, so that later ones find a full cache (and make no by-id run).
    (void)refresh_issue_cache(runtime, *store, project.string());
  }
  ~RefreshFixture() { fs::remove_all(root); }
};

RefreshFixture& refresh_fixture() {
  static RefreshFixture f;
  return f;
}

void BM_Refresh5000_Total(benchmark::State& state) {
  auto& f = refresh_fixture();
  for (auto _ : state) {
    auto cache = refresh_issue_cache(f.runtime, *f.store, f.project.string());
    if (!cache) state.SkipWithError(cache.error().c_str());
    benchmark::DoNotOptimize(cache);
  }
}

child::SpawnRequest qn_spec(const RefreshFixture& f, std::vector<std::string> args) {
  child::SpawnRequest spec;
  spec.program = *child::find_program("qn", augmented_path());
  spec.args = std::move(args);
  spec.cwd = f.project;
  spec.env = child::environment_with("PATH", augmented_path());
  return spec;
}

// The two `qn` runs of a refresh, output captured, nothing parsed.
void BM_Refresh5000_InsideQn(benchmark::State& state) {
  auto& f = refresh_fixture();
  if (!child::find_program("qn", augmented_path())) {
    state.SkipWithError("the qn double was not found; run from inside the source tree or set QUARN_SOURCE");
    return;
  }
  auto list = qn_spec(f, default_list_args());
  auto blocked = qn_spec(f, blocked_args());
  for (auto _ : state) {
    auto a = child::run_to_completion(list);
    auto b = child::run_to_completion(blocked);
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
  }
}

// Our own part: decoding and parsing the captured output, merging, and storing the cache.
void BM_Refresh5000_OwnWork(benchmark::State& state) {
  auto& f = refresh_fixture();
  std::string list_out = child::run_to_completion(qn_spec(f, default_list_args()))->stdout_bytes;
  std::string blocked_out = child::run_to_completion(qn_spec(f, blocked_args()))->stdout_bytes;
  const std::string project = f.project.string();
  for (auto _ : state) {
    json fresh = json::parse(trim_unicode_space(utf8_lossy(list_out)));
    json blocked = json::parse(trim_unicode_space(utf8_lossy(blocked_out)));
    std::vector<json> fresh_items(fresh.begin(), fresh.end());
    std::vector<std::string> blocked_ids;
    for (const auto& b : blocked)
      if (const std::string* id = issue_id(b)) blocked_ids.push_back(*id);
    AppState current = f.store->read();
    std::vector<json> merged = merge_reconciled(fresh_items, current.issues[project].issues, {});
    auto stored = f.store->mutate([&](AppState& s) {
      IssueCache& c = s.issues[project];
      c.issues = merged;
      c.blocked_ids = blocked_ids;
      c.fetched_at = utc_now();
    });
    benchmark::DoNotOptimize(stored);
  }
  state.counters["list_bytes"] = static_cast<double>(list_out.size());
}

struct RewriteFixture {
  fs::path root = bench_root() / "rewrite";
  std::shared_ptr<Store> store;
  std::string text;

  RewriteFixture() {
    fs::remove_all(root);
    fs::create_directories(root);
    store = Store::load(root).value();
    (void)store->mutate([](AppState& s) { s = quarn::bench::large_state(); });
    text = serialize_state_file(store->read());
  }
  ~RewriteFixture() { fs::remove_all(root); }
};

RewriteFixture& rewrite_fixture() {
  static RewriteFixture f;
  return f;
}

void BM_StateRewrite_Mutate(benchmark::State& state) {
  auto& f = rewrite_fixture();
  for (auto _ : state) {
    auto r = f.store->mutate([](AppState&) {});
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.text.size()));
}

// What a card move costs: the change and the file write, without a copy of the state.
void BM_StateRewrite_Update(benchmark::State& state) {
  auto& f = rewrite_fixture();
  for (auto _ : state) {
    auto r = f.store->update([](AppState&) {});
    if (!r) state.SkipWithError(r.error().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.text.size()));
}

void BM_StateRewrite_WriteAtomic(benchmark::State& state) {
  auto& f = rewrite_fixture();
  AppState s = f.store->read();
  fs::path target = f.root / "copy.json";
  for (auto _ : state) {
    auto r = write_atomic(target, s);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.text.size()));
}

void BM_StateRewrite_SerialiseOnly(benchmark::State& state) {
  auto& f = rewrite_fixture();
  AppState s = f.store->read();
  for (auto _ : state) benchmark::DoNotOptimize(serialize_state_file(s));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.text.size()));
}

void BM_StateRewrite_CopyOfState(benchmark::State& state) {
  auto& f = rewrite_fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.store->read());
}

// The floor: the same bytes, one write, fsync.
void BM_StateRewrite_RawWriteFsync(benchmark::State& state) {
  auto& f = rewrite_fixture();
  fs::path target = f.root / "raw.json";
  for (auto _ : state) {
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    size_t done = 0;
    while (done < f.text.size()) {
      ssize_t n = ::write(fd, f.text.data() + done, f.text.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.text.size()));
  state.counters["file_MB"] = static_cast<double>(f.text.size()) / 1e6;
}

// The same bytes through the same replace protocol: temporary file, fsync, rename over the target.
void BM_StateRewrite_RawTmpFsyncRename(benchmark::State& state) {
  auto& f = rewrite_fixture();
  fs::path target = f.root / "raw-replaced.json";
  fs::path tmp = f.root / "raw-replaced.json.tmp";
  for (auto _ : state) {
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    size_t done = 0;
    while (done < f.text.size()) {
      ssize_t n = ::write(fd, f.text.data() + done, f.text.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
    ::rename(tmp.c_str(), target.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.text.size()));
}

}  // namespace

BENCHMARK(BM_Refresh5000_Total)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Refresh5000_InsideQn)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Refresh5000_OwnWork)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StateRewrite_Mutate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StateRewrite_Update)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StateRewrite_WriteAtomic)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StateRewrite_SerialiseOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StateRewrite_CopyOfState)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StateRewrite_RawWriteFsync)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StateRewrite_RawTmpFsyncRename)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
