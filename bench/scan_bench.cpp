// The project scan over a generated tree of about 100,000 directories (warm cache), against
//   - a bare single-threaded walk of the same directories that only opens and lists them (the
//     same cut-offs, no paths, no results), the floor of any sequential scan;
//   - GNU find doing the same walk: same depth limit, same pruned names, no link following. find
//     cannot express "stop below a directory that holds package.json" or "stop below a project",
//     so it walks those (small) subtrees as well; the generator keeps them small and reports how
//     many directories that is.
// The scan runs as the commands run it (one thread per available core) and on one thread. The
// measures are interleaved, in three rounds; each figure is the median of its runs in the round.
//
//   scan_bench [--areas N] [--tree DIR]
//     --areas N   N top-level areas of about 4,400 directories each (default 23)
//     --tree DIR  build the tree in DIR and keep it, or reuse the one an earlier run kept there
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "run_figures.h"
#include "scan.h"
#include "shell/runtime.h"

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
  Generator(Tree& tree, int areas) : tree_(tree), areas_(areas), rng_(20240611) {}

  void build() {
    fs::create_directories(tree_.root);
    for (int i = 0; i < areas_; ++i) area(tree_.root / ("area" + std::to_string(i)), 1);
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
  int areas_;
  std::mt19937 rng_;
};

volatile size_t sink;
void benchmark_sink(size_t value) { sink = value; }

Tree& tree() {
  static Tree t;
  return t;
}

std::vector<std::string> find_arguments(const std::string& root) {
  std::vector<std::string> args = {"find",  root,     "-maxdepth", "11", "-type", "d", "(",
                                   "-name", ".quarn", "-print",    "-o", "-name", ".*"};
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

bool skipped_name(const char* name) {
  for (const char* skipped :
       {"dist", "build", "target", "vendor", "node_modules", "Applications", "Library", "Movies", "Music", "Pictures"})
    if (std::strcmp(name, skipped) == 0) return true;
  return false;
}

// The bare walk: opens each directory relative to its parent, lists it with the same directory
// read the scan uses, and goes on into the same subdirectories; builds nothing. Gives the number
// of directories listed.
size_t bare_walk(int parent_fd, const char* name, int depth, char* buffer, size_t buffer_bytes) {
  int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (depth ? O_NOFOLLOW : 0));
  if (fd < 0) return 0;
  std::vector<std::string> children;
  bool cut = false;
  for (ssize_t got; !cut && (got = ::getdents64(fd, buffer, buffer_bytes)) > 0;) {
    for (ssize_t offset = 0; offset < got;) {
      const auto* e = reinterpret_cast<const dirent64*>(buffer + offset);
      offset += e->d_reclen;
      if (e->d_type == DT_DIR) {
        if (std::strcmp(e->d_name, ".quarn") == 0) {
          cut = true;
          break;
        }
        if (e->d_name[0] != '.' && !skipped_name(e->d_name)) children.emplace_back(e->d_name);
      } else if (std::strcmp(e->d_name, "package.json") == 0) {
        cut = true;
      }
    }
  }
  size_t listed = 1;
  if (!cut && depth <= 9)
    for (const auto& child : children) listed += bare_walk(fd, child.c_str(), depth + 1, buffer, buffer_bytes);
  ::close(fd);
  return listed;
}

size_t bare_walk(const std::string& root) {
  static std::vector<char> buffer(32 * 1024);
  return bare_walk(AT_FDCWD, root.c_str(), 0, buffer.data(), buffer.size());
}

using Clock = std::chrono::steady_clock;

// The median time of one run, in milliseconds, over runs filling at least `budget_ms`.
template <class F>
double median_ms(F run, double budget_ms = 1500) {
  std::vector<double> times;
  double spent = 0;
  while (spent < budget_ms || times.size() < 3) {
    auto start = Clock::now();
    run();
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    times.push_back(ms);
    spent += ms;
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int areas = 23;
  std::string kept;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--areas") == 0) areas = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--tree") == 0) kept = argv[i + 1];
  }
  tree().root =
      kept.empty() ? fs::temp_directory_path() / ("quarn-scan-bench-" + std::to_string(::getpid())) : fs::path(kept);
  // The counts of a kept tree, in a file that every walker passes over.
  const fs::path counts = tree().root / "bench-tree-counts";
  if (FILE* f = kept.empty() ? nullptr : std::fopen(counts.c_str(), "r")) {
    if (std::fscanf(f, "%zu %zu %zu", &tree().directories, &tree().projects, &tree().find_only_directories) != 3)
      return 2;
    std::fclose(f);
  } else {
    Generator(tree(), areas).build();
    if (!kept.empty())
      if (FILE* out = std::fopen(counts.c_str(), "w")) {
        std::fprintf(out, "%zu %zu %zu\n", tree().directories, tree().projects, tree().find_only_directories);
        std::fclose(out);
      }
  }
  const std::string root = tree().root.string();

  // One untimed run of each to warm the caches, and a check that all find the same projects.
  const std::vector<quarn::Project> parallel = quarn::scan(root).projects;
  const bool same = quarn::scan_with_threads(root, 1).projects == parallel;
  const size_t listed = bare_walk(root);
  fs::path listing = root + ".find-output";
  run_find(listing.c_str());
  size_t theirs = 0;
  if (FILE* f = std::fopen(listing.c_str(), "r")) {
    for (int c; (c = std::fgetc(f)) != EOF;)
      if (c == '\n') ++theirs;
    std::fclose(f);
  }
  fs::remove(listing);
  const unsigned cores = quarn::available_cores();
  std::printf(
      "tree: %zu directories (%zu listed by the walk), %zu projects generated (%zu within the depth limit: "
      "scan %zu, find %zu); find also walks %zu directories below projects and package.json cut-offs\n",
      tree().directories, listed, tree().projects + 20, tree().projects, parallel.size(), theirs,
      tree().find_only_directories);
  std::printf("cores: %u; the parallel scan %s the one-thread scan's list\n", cores,
              same ? "gives exactly" : "DIFFERS FROM");

  std::vector<double> to_bare, to_find, one_to_bare;
  for (int round = 1; round <= 3; ++round) {
    // Each round starts from another measure, so that none always runs first.
    double bare = 0, scan_ms = 0, scan_one = 0, find_ms = 0;
    auto measure = [&](int which) {
      switch (which) {
        case 0:
          bare = median_ms([&] { benchmark_sink(bare_walk(root)); });
          break;
        case 1:
          scan_ms = median_ms([&] { benchmark_sink(quarn::scan(root).projects.size()); });
          break;
        case 2:
          scan_one = median_ms([&] { benchmark_sink(quarn::scan_with_threads(root, 1).projects.size()); });
          break;
        default:
          find_ms = median_ms([&] { run_find("/dev/null"); });
      }
    };
    for (int k = 0; k < 4; ++k) measure((round - 1 + k) % 4);
    std::printf(
        "round %d: scan (%u threads) %.1f ms, scan (1 thread) %.1f ms, bare walk %.1f ms, find %.1f ms; "
        "scan / bare walk = %.2f, one-thread scan / bare walk = %.2f, scan / find = %.2f\n",
        round, cores, scan_ms, scan_one, bare, find_ms, scan_ms / bare, scan_one / bare, scan_ms / find_ms);
    to_bare.push_back(scan_ms / bare);
    one_to_bare.push_back(scan_one / bare);
    to_find.push_back(scan_ms / find_ms);
  }
  std::printf(
      "median of the rounds: scan / bare walk = %.2f (goal: at most 0.35 on 8 cores), one-thread scan / bare "
      "walk = %.2f, scan / find = %.2f\n",
      quarn::bench::median(to_bare), quarn::bench::median(one_to_bare), quarn::bench::median(to_find));

  std::error_code ec;
  if (kept.empty()) fs::remove_all(tree().root, ec);
  return same ? 0 : 1;
}
