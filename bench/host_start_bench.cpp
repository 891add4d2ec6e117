// A fresh browser host with a large state (20 projects of 2,000 issues, state.json of about 26 MB)
// and the embedding index of 10,000 of its issues (embeddings.json of about 47 MB), as a user with
// many issues starts it. Two figures, each against its baseline in the same run, several rounds:
//
// 1. Start: from the spawn to the address line of a host whose data holds embeddings.json, against
//    the same host on the same data without embeddings.json (what the start costs when there is no
//    index to read). The two take turns at going first.
// 2. The first board write (set_board_order over loopback HTTP) after the start, against a later
//    one in the same host: the median of the next four. Twice per host: with the first write sent
//    right after the first get_app_state answer (the earliest a page can send one), and, in a second
//    host, with the first write sent once the host has been idle for a while (a user who drags a
//    card some seconds after the board appeared).
//
//   host_start_bench [--rounds 3] [--idle-ms 3000]
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host_process.h"
#include "index/index.h"
#include "index_fixtures.h"
#include "issue_fixtures.h"
#include "run_figures.h"
#include "store/state_writer.h"
#include "store/store.h"

using namespace quarn;
using bench::load_average;
using bench::median;
using bench::random_unit;
namespace fs = std::filesystem;
using bench::HostProcess;
using bench::ms_between;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "host_start_bench: %s\n", why.c_str());
  std::exit(1);
}

// The data directories of the two homes: both with the state file, one with the index file.
void make_homes(const fs::path& with_index, const fs::path& without_index) {
  const AppState state = bench::large_state();
  IndexData index;
  std::mt19937 rng(5);
  for (const auto& [path, cache] : state.issues)
    for (const auto& issue : cache.issues)
      if (index.entries.size() < 10000) index.entries[issue["id"].get<std::string>()] = {rng(), random_unit(rng)};
  for (const fs::path& home : {with_index, without_index}) {
    fs::create_directories(bench::host_data_dir(home));
    if (!write_atomic(bench::host_data_dir(home) / "state.json", state).ok()) fail("cannot write state.json");
  }
  if (!EmbedIndex(bench::host_data_dir(with_index) / "embeddings.json", std::move(index)).persist().ok())
    fail("cannot write embeddings.json");
}

std::string order_args(int n) {
  return R"({"projectPath":"/home/dev/src/project-5","order":{"inbox":["pr5-)" + std::to_string(n) +
         R"("],"ready":[],"in_progress":[],"done":[]}})";
}

double timed_call(HostProcess& host, const std::string& cmd, const std::string& args) {
  auto start = Clock::now();
  std::string answer = host.call(cmd, args);
  double ms = ms_between(start, Clock::now());
  if (answer.rfind(R"({"ok":true)", 0) != 0) fail(cmd + " failed: " + answer.substr(0, 200));
  return ms;
}

struct Writes {
  double answer = 0;  // the first get_app_state call
  double first = 0;
  double later = 0;  // the median of the next four
};

// The first board write and four later ones; the first after `idle_ms` of quiet when given.
Writes board_writes(HostProcess& host, int idle_ms) {
  Writes w;
  w.answer = timed_call(host, "get_app_state", "{}");
  if (idle_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(idle_ms));
  w.first = timed_call(host, "set_board_order", order_args(0));
  std::vector<double> later;
  for (int n = 1; n <= 4; ++n) later.push_back(timed_call(host, "set_board_order", order_args(n)));
  w.later = median(later);
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3, idle_ms = 3000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--idle-ms") == 0) idle_ms = std::atoi(argv[i + 1]);
  }
  if (!fs::exists(bench::host_executable())) fail(bench::host_executable().string() + " is missing");
  const fs::path root = fs::current_path() / "quarn-host-start-tmp";
  fs::remove_all(root);
  const fs::path with_index = root / "with-index", without_index = root / "without-index";
  make_homes(with_index, without_index);
  std::printf("state.json %.1f MB, embeddings.json %.1f MB; %u cores; load average %s\n",
              static_cast<double>(fs::file_size(bench::host_data_dir(with_index) / "state.json")) / 1e6,
              static_cast<double>(fs::file_size(bench::host_data_dir(with_index) / "embeddings.json")) / 1e6,
              std::thread::hardware_concurrency(), load_average().c_str());
  // One start of each first, untimed: files and executable in the page cache.
  { HostProcess warm(with_index); }
  { HostProcess warm(without_index); }

  std::vector<double> start_ratios, early_ratios, idle_ratios;
  for (int round = 1; round <= rounds; ++round) {
    std::printf("round %d (load %s)\n", round, load_average().c_str());
    double ours_start = 0, floor_start = 0;
    Writes early;
    for (bool ours : {round % 2 == 1, round % 2 == 0}) {
      HostProcess host(ours ? with_index : without_index);
      (ours ? ours_start : floor_start) = host.start_ms();
      if (ours) early = board_writes(host, 0);
    }
    Writes idle;
    {
      HostProcess host(with_index);
      idle = board_writes(host, idle_ms);
    }
    start_ratios.push_back(ours_start / floor_start);
    early_ratios.push_back(early.first / early.later);
    idle_ratios.push_back(idle.first / idle.later);
    std::printf("  start to address: with embeddings.json %.1f ms, without %.1f ms, ratio %.2f\n", ours_start,
                floor_start, start_ratios.back());
    std::printf("  first get_app_state call, sent at the address line: %.1f ms\n", early.answer);
    std::printf("  board write right after the first answer: first %.1f ms, later %.1f ms, ratio %.2f\n", early.first,
                early.later, early_ratios.back());
    std::printf("  board write after %d ms idle: first %.1f ms, later %.1f ms, ratio %.2f\n", idle_ms, idle.first,
                idle.later, idle_ratios.back());
  }
  std::printf(
      "medians over %d rounds: start with / without embeddings.json %.2f (goal: about 1); first board write "
      "/ later one %.2f right after the first answer, %.2f after %d ms idle (goal: at most 2)\n"
      "load average at the end %s\n",
      rounds, median(start_ratios), median(early_ratios), median(idle_ratios), idle_ms, load_average().c_str());
  fs::remove_all(root);
  return 0;
}
