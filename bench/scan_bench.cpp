// The project scan against GNU find doing the same walk over a generated tree of about 100,000
// directories: same depth limit, same pruned names, no link following, warm cache for both.
//
// find cannot express "stop below a directory that holds package.json" or "stop below a project",
// so it walks those (small) subtrees as well; the generator keeps them small and reports how many
// directories that is.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <map>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "scan.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Tree {
  fs::path root;
  size_t directories = 0;
  size_t projects = 0;
  size_t find_only_directories = 0;  // below projects and package.json cut-offs
};

class Generator {
 public:
  explicit Generator(Tree& tree) : tree_(tree), rng_(20240611) {}

  void build() {
    fs::create_directories(tree_.root);
    for (int i = 0; i < 23; ++i) area(tree_.root / ("area" + std::to_string(i)), 1);
    // A few chains below the depth limit.
    for (int i = 0; i < 20; ++i) {
      fs::path p = tree_.root / "area0" / ("deep" + std::to_string(i));
      dir(p);
      for (int d = 2; d <= 13; ++d) {
        p /= "level" + std::to_string(d);
        dir(p);
      }
      fs::create_directories(p / ".quarn");
    }
  }

 private:
  void dir(const fs::path& p) {
    fs::create_directory(p);
    ++tree_.directories;
  }

  void file(const fs::path& p) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
  }

  // A subtree of `count` directories (roughly, three levels) that every walker prunes by its name.
  void pruned_subtree(const fs::path& p, int count) {
    dir(p);
    int made = 0;
    for (int i = 0; made < count; ++i) {
      fs::path a = p / ("pkg" + std::to_string(i));
      dir(a);
      ++made;
      for (int j = 0; j < 4 && made < count; ++j, ++made) dir(a / ("lib" + std::to_string(j)));
    }
  }

  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }

  void area(const fs::path& p, int depth) {
    dir(p);
    file(p / "README.md");
    if ((depth == 3 && chance(0.2)) || (depth == 4 && chance(0.03))) {
      // A project: its tracker directory and a little source tree.
      fs::create_directories(p / ".quarn" / "issues");
      dir(p / "src");
      dir(p / "docs");
      tree_.directories += 2;
      tree_.find_only_directories += 2;
      ++tree_.projects;
      if (chance(0.3)) pruned_subtree(p / "node_modules", 40);
      return;
    }
    if (depth >= 2 && chance(0.01)) {
      // A JavaScript package: nothing below it is searched.
      file(p / "package.json");
      dir(p / "src");
      dir(p / "src" / "components");
      tree_.find_only_directories += 2;
      pruned_subtree(p / "node_modules", 10);
      return;
    }
    if (chance(0.005)) pruned_subtree(p / ".git", 20);
    if (chance(0.01)) pruned_subtree(p / (chance(0.5) ? "build" : "target"), 10);
    static const int fanout[] = {0, 8, 6, 5, 4, 3, 0};
    int n = fanout[depth];
    for (int i = 0; i < n; ++i) area(p / ("d" + std::to_string(depth) + "_" + std::to_string(i)), depth + 1);
  }

  Tree& tree_;
  std::mt19937 rng_;
};

Tree& tree() {
  static Tree t;
  return t;
}

std::vector<std::string> find_arguments(const std::string& root) {
  std::vector<std::string> args = {"find", root, "-maxdepth", "11", "-type", "d", "(", "-name", ".quarn", "-print",
                                   "-o", "-name", ".*"};
  for (const char* name : {"dist", "build", "target", "vendor", "node_modules", "Applications", "Library", "Movies",
                           "Music", "Pictures"}) {
    args.push_back("-o");
    args.push_back("-name");
    args.push_back(name);
  }
  args.push_back(")");
  args.push_back("-prune");
  return args;
}

// Runs find over the tree with its output going to `output` (a file path); gives its exit status.
int run_find(const char* output) {
  std::vector<std::string> args = find_arguments(tree().root.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, "find", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_ScanProjects(benchmark::State& state) {
  size_t found = 0;
  for (auto _ : state) {
    quarn::ScanResult result = quarn::scan(tree().root.string());
    found = result.projects.size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["projects"] = static_cast<double>(found);
}
BENCHMARK(BM_ScanProjects)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_GnuFind(benchmark::State& state) {
  for (auto _ : state) {
    if (run_find("/dev/null") != 0) {
      state.SkipWithError("find failed");
      break;
    }
  }
}
BENCHMARK(BM_GnuFind)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The console report, plus the mean real time of each benchmark for the closing comparison.
class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (!run.error_occurred) times[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tree().root = fs::temp_directory_path() / ("quarn-scan-bench-" + std::to_string(::getpid()));
  Generator(tree()).build();

  // One untimed run of each to warm the caches, and a check that both find the same projects.
  size_t ours = quarn::scan(tree().root.string()).projects.size();
  fs::path listing = tree().root.string() + ".find-output";
  run_find(listing.c_str());
  size_t theirs = 0;
  if (FILE* f = std::fopen(listing.c_str(), "r")) {
    for (int c; (c = std::fgetc(f)) != EOF;)
      if (c == '\n') ++theirs;
    std::fclose(f);
  }
  fs::remove(listing);
  std::printf("tree: %zu directories, %zu projects generated (%zu within the depth limit: scan %zu, find %zu); "
              "find also walks %zu directories below projects and package.json cut-offs\n",
              tree().directories, tree().projects + 20, tree().projects, ours, theirs,
              tree().find_only_directories);

  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto time_of = [&](const std::string& prefix) {
    for (const auto& [name, t] : reporter.times)
      if (name.rfind(prefix, 0) == 0) return t;
    return 0.0;
  };
  double scan_time = time_of("BM_ScanProjects"), find_time = time_of("BM_GnuFind");
  if (scan_time > 0 && find_time > 0)
    std::printf("scan / find = %.2f (goal: at most 1.20)\n", scan_time / find_time);

  std::error_code ec;
  fs::remove_all(tree().root, ec);
  benchmark::Shutdown();
  return 0;
}
