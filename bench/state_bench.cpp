// The commands that answer the whole state, and start-up, on a large state: 20 projects of 2,000
// issues each (a state file of about 26 MB).
//
// Each figure is printed beside its floor, measured in the same run, and their ratio:
// - an answer that carries the state: beside making a string of the same answer's bytes from a
//   prepared buffer (what handing back any answer of that size costs at least);
// - the same answer as the interface gets it, from the browser host (build/quarn-dashboard-host,
//   started on the same state) over loopback HTTP: beside the same answer's bytes sent over a
//   loopback connection by a server that holds them ready, read by the same client;
// - a command that also rewrites state.json: beside writing the file's bytes raw through the same
//   replace protocol (temporary file, flush to disk, rename, flush of the directory);
// - start-up: the load of the state store beside reading the file and parsing it into a plain JSON
//   value, with nlohmann's parser and with simdjson's (the fastest parser here). These run in a
//   process whose heap has long grown; a real start has none yet, which bench/state_start_bench
//   measures with fresh processes.
// Three runs, each measuring ours and the floors one after the other; the load average is printed
// with every run, since the machine is shared.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

#include "commands/app.h"
#include "host_process.h"
#include "issue_fixtures.h"
#include "run_figures.h"
#include "sessions_db.h"
#include "sessions_db/legacy_import.h"
#include "sessions_prune.h"
#include "setup.h"
#include "shell/runtime.h"
#include "store/state_writer.h"
#include "store/store.h"
#include "util/file_io.h"

using namespace quarn;
using bench::load_average;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using quarn::bench::make_issue;

using quarn::bench::large_state;

// A main-thread queue for the answers of task commands.
struct MainQueue {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;
  void post(std::function<void()> fn) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      queue.push_back(std::move(fn));
    }
    cv.notify_all();
  }
  void run_one() {
    std::function<void()> fn;
    {
      std::unique_lock<std::mutex> lock(mutex);
      cv.wait(lock, [&] { return !queue.empty(); });
      fn = std::move(queue.front());
      queue.pop_front();
    }
    fn();
  }
};

struct Fixture {
  fs::path root = fs::current_path() / "quarn-state-bench-tmp";
  fs::path data = root / "data";
  fs::path raw_dir = root / "raw";
  fs::path host_home = root / "home";
  MainQueue main;
  ShellContext ctx;
  std::shared_ptr<Store> store;
  std::string file_text;

  Fixture() {
    fs::remove_all(root);
    fs::create_directories(data);
    fs::create_directories(raw_dir);
    if (!write_atomic(data / "state.json", large_state()).ok()) std::abort();
    file_text = read_whole_file(data / "state.json").value().value();
    fs::create_directories(bench::host_data_dir(host_home));
    fs::copy_file(data / "state.json", bench::host_data_dir(host_home) / "state.json");
    ctx.paths.data_dir = data;
    ctx.post_main = [this](std::function<void()> fn) { main.post(std::move(fn)); };
    ctx.emit = [](const std::string&, const std::string&) {};
    store = Store::load(data).value();
    ctx.registry.manage<Store>(store);
    ctx.registry.manage<SessionPruner>(std::make_shared<SessionPruner>(
        SessionPruner{[](const std::vector<std::string>&) -> Result<uint64_t> { return uint64_t{0}; }}));
    std::vector<Project> projects = store->read().projects;
    ctx.registry.manage<ProjectScanner>(std::make_shared<ProjectScanner>(ProjectScanner{[projects](const std::string&) {
      return ScanResult{projects, true};
    }}));
  }
  ~Fixture() { fs::remove_all(root); }

  // Dispatches a call and waits for its answer; gives the answer's text.
  std::string call(const std::string& name, const std::string& args) {
    std::optional<Answer> answer;
    Call c{name, json::parse(args), [&answer](Answer a) { answer = std::move(a); }};
    if (!dispatcher().dispatch(ctx, std::move(c))) std::abort();
    while (!answer) main.run_one();
    if (!answer->ok) {
      std::fprintf(stderr, "%s failed: %s\n", name.c_str(), answer->json.c_str());
      std::abort();
    }
    return std::move(answer->json);
  }
};

double cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

long minor_faults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// The process's CPU time (all threads, the kernel's work for it included) of the last ms_of: less
// disturbed by a loaded machine than the wall-clock time, which ms_of gives.
double last_cpu_ms = 0;

double ms_of(const std::function<void()>& fn) {
  double cpu_start = cpu_ms();
  auto start = Clock::now();
  fn();
  double wall = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  last_cpu_ms = cpu_ms() - cpu_start;
  return wall;
}

// The floor of any answer of `bytes`' size: a new string holding them.
double copy_answer_ms(const std::string& bytes) {
  return ms_of([&] {
    std::string out(bytes.data(), bytes.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  });
}

// The floor of a state write: the same bytes through the same replace protocol, written raw.
double raw_replace_ms(const Fixture& f) {
  fs::path target = f.raw_dir / "state.json";
  fs::path tmp = f.raw_dir / "state.json.tmp";
  return ms_of([&] {
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (write_all(fd.get(), f.file_text) != 0 || ::fsync(fd.get()) != 0) std::abort();
    if (fd.close_now() != 0 || ::rename(tmp.c_str(), target.c_str()) != 0) std::abort();
    Fd dir(::open(f.raw_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ::fsync(dir.get());
  });
}

// The floors of start-up. As with the store's load, the value read is dropped after the clock
// stops: start-up keeps it.
double nlohmann_parse_ms(const Fixture& f) {
  json value;
  return ms_of([&] {
    std::string text = read_whole_file(f.data / "state.json").value().value();
    value = json::parse(text);
  });
}

double simdjson_parse_ms(const Fixture& f) {
  simdjson::padded_string text;
  simdjson::dom::parser parser;
  simdjson::dom::element value;
  return ms_of([&] {
    if (simdjson::padded_string::load((f.data / "state.json").string()).get(text)) std::abort();
    if (parser.parse(text).get(value)) std::abort();
  });
}

// Each figure is pushed right after its measurement, with the CPU time of that measurement.
struct Figures {
  std::vector<double> wall, cpu;
  void push_back(double ms) {
    wall.push_back(ms);
    cpu.push_back(last_cpu_ms);
  }
  double back() const { return wall.back(); }
};

struct Line {
  std::string name;
  Figures ours, floor;
  std::string floor_name;
};

void print(const Line& line, bool cpu) {
  const auto& ours = cpu ? line.ours.cpu : line.ours.wall;
  const auto& floor = cpu ? line.floor.cpu : line.floor.wall;
  std::vector<double> ratios;
  for (size_t i = 0; i < ours.size(); ++i) ratios.push_back(ours[i] / floor[i]);
  std::printf("%-34s", line.name.c_str());
  for (size_t i = 0; i < ours.size(); ++i) std::printf("  %8.1f / %7.1f ms = %5.2fx", ours[i], floor[i], ratios[i]);
  std::sort(ratios.begin(), ratios.end());
  std::printf("   median %.2fx  (floor: %s)\n", ratios[ratios.size() / 2], line.floor_name.c_str());
}

}  // namespace

int main() {
  configure_process_runtime();
  Fixture f;
  const std::string answer = f.call("get_app_state", "{}");
  std::printf("state.json %.1f MB, get_app_state answer %.1f MB; load average %s\n", f.file_text.size() / 1e6,
              answer.size() / 1e6, load_average().c_str());

  Line get{"get_app_state", {}, {}, "copy of the answer's bytes"};
  Line host_get{"get_app_state via the host", {}, {}, "the answer's bytes over loopback"};
  Line get_after_write{"get_app_state after a board write", {}, {}, "copy of the answer's bytes"};
  Line get_after_refresh{"get_app_state after a refresh write", {}, {}, "copy of the answer's bytes"};
  Line get_after_any{"get_app_state after any-part change", {}, {}, "copy of the answer's bytes"};
  Line board_write{"set_board_order", {}, {}, "raw replace of state.json"};
  Line refresh_write{"refresh's store write", {}, {}, "raw replace of state.json"};
  Line encode{"encode_app_state", {}, {}, "copy of the answer's bytes"};
  Line serialise{"serialize_state_file", {}, {}, "copy of the file's bytes"};
  Line ignore{"ignore_project", {}, {}, "raw replace of state.json"};
  Line unignore{"unignore_project", {}, {}, "raw replace of state.json"};
  Line ignore_answer{"ignore_project", {}, {}, "copy of the answer's bytes"};
  Line set_root{"set_dev_root (scan stubbed)", {}, {}, "raw replace of state.json"};
  Line rescan{"scan_projects (scan stubbed)", {}, {}, "raw replace of state.json"};
  Line load_nl{"Store::load", {}, {}, "read + nlohmann parse"};
  Line load_simd{"Store::load", {}, {}, "read + simdjson parse"};
  Line setup_state{"Store::load + session move", {}, {}, "read + simdjson parse"};

  // The browser host on the same state, and the floor of its answer: the same bytes, framed as the
  // host frames them, from a server that only holds them ready.
  std::optional<bench::HostProcess> host;
  if (fs::exists(bench::host_executable())) host.emplace(f.host_home);
  std::optional<bench::PreparedAnswerServer> prepared;
  if (host) {
    std::string first;
    const double first_ms = ms_of([&] { first = host->call("get_app_state", "{}"); });
    if (first.rfind(R"({"ok":true,"value":)", 0) != 0 || first.size() != answer.size() + 20) {
      std::fprintf(stderr, "the host's get_app_state answer is not the state: %.200s\n", first.c_str());
      return 1;
    }
    prepared.emplace(first);
    std::printf("the host's first get_app_state (it started %.1f ms before): %.1f ms\n", host->start_ms(), first_ms);
  } else {
    std::printf("%s is missing: the calls through the host are left out\n", bench::host_executable().c_str());
  }

  for (int run = 1; run <= 3; ++run) {
    std::printf("run %d: load average %s\n", run, load_average().c_str());
    get.ours.push_back(ms_of([&] { benchmark::DoNotOptimize(f.call("get_app_state", "{}")); }));
    get.floor.push_back(copy_answer_ms(answer));
    if (host) {
      // Which of the two goes first alternates.
      for (bool ours : {run % 2 == 1, run % 2 == 0}) {
        if (ours)
          host_get.ours.push_back(ms_of([&] { benchmark::DoNotOptimize(host->call("get_app_state", "{}")); }));
        else
          host_get.floor.push_back(ms_of([&] { benchmark::DoNotOptimize(prepared->call("get_app_state", "{}")); }));
      }
    }
    // A card move: the board order of one project.
    const std::string order_args = R"({"projectPath":"/home/dev/src/project-5","order":{"inbox":["pr5-)" +
                                   std::to_string(run) + R"("],"ready":[],"in_progress":[],"done":[]}})";
    board_write.ours.push_back(ms_of([&] { benchmark::DoNotOptimize(f.call("set_board_order", order_args)); }));
    board_write.floor.push_back(raw_replace_ms(f));
    get_after_write.ours.push_back(ms_of([&] { benchmark::DoNotOptimize(f.call("get_app_state", "{}")); }));
    get_after_write.floor.push_back(copy_answer_ms(answer));
    // What a refresh stores: one project's cache replaced, with one issue's title changed.
    refresh_write.ours.push_back(ms_of([&] {
      auto stored = f.store->update_cache_encoded("/home/dev/src/project-7", [&](std::optional<IssueCache>& cache) {
        IssueCache fresh = *cache;
        fresh.fetched_at = utc_now();
        fresh.issues[3]["title"] = "Changed in run " + std::to_string(run);
        cache = std::move(fresh);
        return CacheChanged{.issues = true, .rest = true};
      });
      if (!stored) std::abort();
      benchmark::DoNotOptimize(stored->data());
    }));
    refresh_write.floor.push_back(raw_replace_ms(f));
    get_after_refresh.ours.push_back(ms_of([&] { benchmark::DoNotOptimize(f.call("get_app_state", "{}")); }));
    get_after_refresh.floor.push_back(copy_answer_ms(answer));
    // A change through the store's any-part mutation, after which every part is encoded again.
    (void)f.store->update([](AppState&) {});
    get_after_any.ours.push_back(ms_of([&] { benchmark::DoNotOptimize(f.call("get_app_state", "{}")); }));
    get_after_any.floor.push_back(copy_answer_ms(answer));
    f.store->with_state([&](const AppState& s) {
      encode.ours.push_back(ms_of([&] { benchmark::DoNotOptimize(encode_app_state(s)); }));
      encode.floor.push_back(copy_answer_ms(answer));
      serialise.ours.push_back(ms_of([&] { benchmark::DoNotOptimize(serialize_state_file(s)); }));
      serialise.floor.push_back(copy_answer_ms(f.file_text));
    });

    std::string ignored;
    ignore.ours.push_back(ms_of([&] { ignored = f.call("ignore_project", R"({"path":"/home/dev/src/project-3"})"); }));
    ignore.floor.push_back(raw_replace_ms(f));
    ignore_answer.ours.wall.push_back(ignore.ours.wall.back());
    ignore_answer.ours.cpu.push_back(ignore.ours.cpu.back());
    ignore_answer.floor.push_back(copy_answer_ms(ignored));
    unignore.ours.push_back(
        ms_of([&] { benchmark::DoNotOptimize(f.call("unignore_project", R"({"path":"/home/dev/src/project-3"})")); }));
    unignore.floor.push_back(raw_replace_ms(f));
    set_root.ours.push_back(
        ms_of([&] { benchmark::DoNotOptimize(f.call("set_dev_root", R"({"path":"/home/dev/src"})")); }));
    set_root.floor.push_back(raw_replace_ms(f));
    rescan.ours.push_back(ms_of([&] { benchmark::DoNotOptimize(f.call("scan_projects", "{}")); }));
    rescan.floor.push_back(raw_replace_ms(f));

    std::optional<Result<std::shared_ptr<Store>>> loaded;
    const long faults_before = minor_faults();
    double load = ms_of([&] { loaded.emplace(Store::load(f.data)); });
    double load_cpu = last_cpu_ms;
    std::printf("  Store::load: %.1f ms, %ld minor faults\n", load, minor_faults() - faults_before);
    loaded.reset();
    for (Line* line : {&load_nl, &load_simd}) {
      line->ours.wall.push_back(load);
      line->ours.cpu.push_back(load_cpu);
    }
    load_nl.floor.push_back(nlohmann_parse_ms(f));
    const long floor_faults_before = minor_faults();
    load_simd.floor.push_back(simdjson_parse_ms(f));
    std::printf("  read + simdjson parse: %.1f ms, %ld minor faults\n", load_simd.floor.back(),
                minor_faults() - floor_faults_before);

    fs::path db_dir = f.root / ("db-" + std::to_string(run));
    fs::create_directories(db_dir);
    auto db = SessionsDb::load(db_dir).value();
    std::shared_ptr<Store> store;
    setup_state.ours.push_back(ms_of([&] {
      store = Store::load(f.data).value();
      move_legacy_agent_sessions(*store, *db);
    }));
    store.reset();
    setup_state.floor.push_back(simdjson_parse_ms(f));
  }
  for (bool cpu : {false, true}) {
    std::printf("\n%-34s  each run: ours / floor = ratio, %s\n", "", cpu ? "process CPU time" : "wall-clock time");
    if (host) print(host_get, cpu);
    for (const Line* line :
         {&get, &get_after_write, &get_after_refresh, &get_after_any, &board_write, &refresh_write, &encode, &serialise,
          &ignore_answer, &ignore, &unignore, &set_root, &rescan, &load_nl, &load_simd, &setup_state})
      print(*line, cpu);
  }
  std::printf("(process CPU time is this process's: for the call via the host, the client's part alone)\n");
  std::printf("load average at the end %s\n", load_average().c_str());
  return 0;
}
