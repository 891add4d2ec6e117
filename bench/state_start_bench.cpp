// A whole start with a large state (20 projects of 2,000 issues, a state file of about 26 MB), as a
// fresh process sees it: no heap grown yet, nothing in the allocator's free lists.
//
// Ours: a fresh process that does what set-up does for the state (load the store, open the session
// database and move the old state file's sessions) and then answers the first get_app_state
// through the dispatcher. Floor: a fresh process that reads the file and parses it into a plain
// JSON value with simdjson's parser (bench/state_start_baseline.cpp), once as it is and once with
// the allocator asking for transparent huge pages for all its memory (as ours asks for its own);
// the faster of the two in each round is the floor to meet, and the headline ratio is ours over
// it. All are timed from the spawn until they report that they are ready; what they do after that
// (exit, tear-down, work left to threads) is not counted.
// The three alternate, several rounds, with the load average of each round.
//
//   state_start_bench [ROUNDS] [--keep]   the comparison; --keep leaves the state file in
//                                         ./quarn-state-start-tmp/data
//   state_start_bench --child DIR     one start of ours, for the comparison
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "issue_fixtures.h"
#include "run_figures.h"
#include "sessions_db.h"
#include "sessions_db/legacy_import.h"
#include "setup.h"
#include "shell/runtime.h"
#include "start_report.h"
#include "store/state_writer.h"
#include "store/store.h"

extern char** environ;

using namespace quarn;
using bench::load_average;
using bench::median;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "state_start_bench: %s\n", why.c_str());
  std::exit(1);
}

int run_child(const fs::path& dir) {
  bench::StartClock clock;
  configure_process_runtime();
  ShellContext ctx;
  ctx.paths.data_dir = dir;
  ctx.post_main = [](std::function<void()> fn) { fn(); };
  ctx.emit = [](const std::string&, const std::string&) {};
  auto since = [last = Clock::now()]() mutable {
    auto now = Clock::now();
    double ms = std::chrono::duration<double, std::milli>(now - last).count();
    last = now;
    return ms;
  };
  auto store = Store::load(dir);
  if (!store) fail("load: " + store.error());
  const double load_ms = since();
  auto db = SessionsDb::load(dir);
  if (!db) fail("sessions db: " + db.error());
  move_legacy_agent_sessions(**store, **db);
  ctx.registry.manage<Store>(*store);
  ctx.registry.manage<SessionsDb>(*db);
  const double db_ms = since();
  std::optional<Answer> answer;
  Call call{"get_app_state", json::object(), [&answer](Answer a) { answer = std::move(a); }};
  if (!dispatcher().dispatch(ctx, std::move(call)) || !answer || !answer->ok) fail("get_app_state did not answer");
  const double answer_ms = since();
  std::printf("stages %.2f %.2f %.2f\n", load_ms, db_ms, answer_ms);
  bench::report_ready(clock, answer->json.size());
  std::fflush(stdout);
  ::_exit(0);
}

struct Start {
  double wall_ms = 0;  // from the spawn to the ready line
  std::string stages;  // ours: the store's load, the session database, the answer
  double main_ms = 0, user_ms = 0, system_ms = 0;
  long minor_faults = 0;
  double heap_mb = 0, resident_mb = 0;
  size_t bytes = 0;
};

// Spawns `argv` with the environment and `extra_env`, reads its ready line and reaps it.
Start time_start(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {}) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) fail("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  for (const auto& e : extra_env) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  pid_t pid = 0;
  auto start = Clock::now();
  int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) fail("cannot start " + argv[0] + ": " + std::strerror(spawned));
  Start s;
  std::string line;
  for (;;) {
    line.clear();
    char c;
    bool more = false;
    while ((more = ::read(out[0], &c, 1) == 1) && c != '\n') line += c;
    if (!more || line.rfind("ready ", 0) == 0) break;
    if (line.rfind("stages ", 0) == 0) s.stages = line.substr(7);
  }
  s.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (std::sscanf(line.c_str(), "ready %zu %lf %lf %lf %ld %lf %lf", &s.bytes, &s.main_ms, &s.user_ms, &s.system_ms,
                  &s.minor_faults, &s.heap_mb, &s.resident_mb) != 7)
    fail(argv[0] + " did not get ready (status " + std::to_string(status) + ")");
  return s;
}

void print_start(const char* name, const Start& s) {
  std::printf(
      "  %-21s %7.1f ms  (main to ready %7.1f ms; user %6.1f, system %6.1f ms; %6ld minor faults;"
      " resident %5.1f MB, heap %5.1f MB; %.1f MB out)\n",
      name, s.wall_ms, s.main_ms, s.user_ms, s.system_ms, s.minor_faults, s.resident_mb, s.heap_mb,
      static_cast<double>(s.bytes) / 1e6);
  double load = 0, db = 0, answer = 0;
  if (std::sscanf(s.stages.c_str(), "%lf %lf %lf", &load, &db, &answer) == 3)
    std::printf("  %-21s store load %.1f ms, session database %.1f ms, get_app_state %.1f ms\n", "", load, db, answer);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--child") return run_child(argv[2]);
  int rounds = 5;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--keep")
      keep = true;
    else
      rounds = std::atoi(argv[i]);
  }
  if (rounds < 1) fail("usage: state_start_bench [ROUNDS] [--keep] | --child DIR");

  const fs::path self = fs::read_symlink("/proc/self/exe");
  const fs::path baseline = self.parent_path() / "state_start_baseline";
  if (!fs::exists(baseline)) fail(baseline.string() + " is missing");
  const fs::path root = fs::current_path() / "quarn-state-start-tmp";
  const fs::path data = root / "data";
  fs::remove_all(root);
  fs::create_directories(data);
  if (!write_atomic(data / "state.json", bench::large_state()).ok()) fail("cannot write the state file");
  std::printf("state.json %.1f MB; load average %s\n", static_cast<double>(fs::file_size(data / "state.json")) / 1e6,
              load_average().c_str());

  const std::vector<std::string> ours_argv{self.string(), "--child", data.string()};
  const std::vector<std::string> floor_argv{baseline.string(), (data / "state.json").string()};
  // The same floor with the allocator asking for transparent huge pages for all its memory: what
  // the plain read and parse cost where memory comes in huge pages, as ours asks for its own.
  const std::vector<std::string> huge_env{"GLIBC_TUNABLES=glibc.malloc.hugetlb=1"};
  // A start of each first, untimed: the file and both executables in the page cache.
  time_start(ours_argv);
  time_start(floor_argv);

  std::vector<double> ratios, huge_ratios, met_ratios, ours_ms, floor_ms, huge_floor_ms;
  int huge_was_faster = 0;
  for (int round = 1; round <= rounds; ++round) {
    std::printf("round %d: load average %s\n", round, load_average().c_str());
    // The three take turns at going first.
    Start ours, floor, huge_floor;
    for (int turn = 0; turn < 3; ++turn) {
      switch ((round + turn) % 3) {
        case 0:
          ours = time_start(ours_argv);
          break;
        case 1:
          floor = time_start(floor_argv);
          break;
        default:
          huge_floor = time_start(floor_argv, huge_env);
          break;
      }
    }
    print_start("ours", ours);
    print_start("floor", floor);
    print_start("floor with huge pages", huge_floor);
    ratios.push_back(ours.wall_ms / floor.wall_ms);
    huge_ratios.push_back(ours.wall_ms / huge_floor.wall_ms);
    met_ratios.push_back(std::max(ratios.back(), huge_ratios.back()));
    if (huge_floor.wall_ms <= floor.wall_ms) ++huge_was_faster;
    ours_ms.push_back(ours.wall_ms);
    floor_ms.push_back(floor.wall_ms);
    huge_floor_ms.push_back(huge_floor.wall_ms);
    std::printf("  ours / floor to meet (the faster) %.2fx; ours / floor %.2fx, ours / floor with huge pages %.2fx\n",
                met_ratios.back(), ratios.back(), huge_ratios.back());
  }
  auto best = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
  auto worst = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
  std::printf(
      "first get_app_state answer of a fresh process / read + simdjson parse of a fresh process, over %d rounds:\n"
      "  ours / floor to meet (the faster of the two floors, with huge pages in %d of %d rounds):\n"
      "                                 median %.2fx (best %.2fx, worst %.2fx)\n"
      "  medians: ours %.1f ms, floor %.1f ms, floor with huge pages %.1f ms\n"
      "  ours / floor with huge pages:  median %.2fx (best %.2fx, worst %.2fx)\n"
      "  ours / floor without:          median %.2fx (best %.2fx, worst %.2fx)\n"
      "load average at the end %s\n",
      rounds, huge_was_faster, rounds, median(met_ratios), best(met_ratios), worst(met_ratios), median(ours_ms),
      median(floor_ms), median(huge_floor_ms), median(huge_ratios), best(huge_ratios), worst(huge_ratios),
      median(ratios), best(ratios), worst(ratios), load_average().c_str());
  if (!keep) fs::remove_all(root);
  return 0;
}
