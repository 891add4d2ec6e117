/*
 * Tests scan, which walks a root directory for projects (directories that hold a .quarn directory)
 * and gives them sorted, with a flag that says whether the root could be listed. WalkRules builds
 * one small tree per rule and compares the result with an expected list whose paths use $ for the
 * temporary directory. The parallel test builds random trees and holds scan_with_threads, at
 * several thread counts, against reference_walk, a plain recursive walk that states the rules
 * directly.
 */
#include "scan.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>

#include "test_support.h"
#include "util/utf8.h"

using namespace quarn;
using quarn::testing::TempDir;
using quarn::testing::write_file;
namespace fs = std::filesystem;

namespace {

// A project is marked by a real .quarn directory; create_directories also makes every missing
// parent.
void project_at(const fs::path& dir) { fs::create_directories(dir / ".quarn"); }

// `depth` nested directories named prefix1, prefix2, ... below `base`; gives the deepest.
fs::path chain(fs::path base, const std::string& prefix, int depth) {
  for (int i = 1; i <= depth; ++i) base /= prefix + std::to_string(i);
  fs::create_directories(base);
  return base;
}

struct ScanCase {
  const char* name;
  // Builds the tree below the temporary directory `t` and gives the root text to scan.
  std::function<std::string(const std::string& t)> build;
  // Expected projects in order; "$" in a path stands for the temporary directory.
  std::vector<Project> expected;
  bool root_listed = true;
};

// Every $ is replaced by t, so $/r/p becomes the temporary directory followed by /r/p.
std::string expand(const std::string& path, const std::string& t) {
  std::string out;
  for (char c : path) {
    if (c == '$')
      out += t;
    else
      out += c;
  }
  return out;
}

}  // namespace

TEST(Scan, WalkRules) {
  const std::string deep10 = "$/r/d1/d2/d3/d4/d5/d6/d7/d8/d9/d10";
  const ScanCase cases[] = {
      {"missing root", [](const std::string& t) { return t + "/nope"; }, {}, false},
      {"root that is a file",
       [](const std::string& t) {
         write_file(t + "/file", "x");
         return t + "/file";
       },
       {},
       false},
      {"root itself a project, nothing below it read",
       [](const std::string& t) {
         project_at(t + "/proj");
         // inner is never listed, because a project's own contents are not read.
         project_at(t + "/proj/inner");
         return t + "/proj";
       },
       {{"proj", "$/proj"}}},
      {"depth 10 found, depth 11 not",
       [](const std::string& t) {
         // Counting r as depth 0, d10 sits at depth 10 and its .quarn is seen, while e11 lies
         // below e10, whose children are never read.
         project_at(chain(t + "/r", "d", 10));
         project_at(chain(t + "/r", "e", 11));
         return t + "/r";
       },
       {{"d10", deep10}}},
      {".quarn file or symlink marks nothing",
       [](const std::string& t) {
         write_file(t + "/r/file/.quarn", "");
         fs::create_directories(t + "/target-dir");
         fs::create_directories(t + "/r/link");
         // Neither a .quarn file nor a symlink named .quarn that leads to a directory counts, so
         // no project is found.
         fs::create_directory_symlink(t + "/target-dir", t + "/r/link/.quarn");
         return t + "/r";
       },
       {}},
      {"directory symlinks are not followed",
       [](const std::string& t) {
         project_at(t + "/outside/p");
         fs::create_directories(t + "/r");
         fs::create_directory_symlink(t + "/outside", t + "/r/link");
         // Both links lead to a project, but neither is entered, so nothing is found.
         fs::create_directory_symlink(t + "/outside/p", t + "/r/plink");
         return t + "/r";
       },
       {}},
      {"a root that is a symlink is listed through the link",
       [](const std::string& t) {
         project_at(t + "/real/p");
         fs::create_directory_symlink(t + "/real", t + "/link");
         // The root itself is followed through its link, and the reported path keeps the link's
         // name, not real.
         return t + "/link";
       },
       {{"p", "$/link/p"}}},
      {"trailing slash on the root",
       [](const std::string& t) {
         project_at(t + "/r/p");
         return t + "/r/";
       },
       {{"p", "$/r/p"}}},
      {"trailing slash on a root that is a project",
       [](const std::string& t) {
         project_at(t + "/q");
         // A root that is itself a project is reported with its path exactly as given, trailing
         // slash included.
         return t + "/q/";
       },
       {{"q", "$/q/"}}},
      {"skipped names are compared with case",
       [](const std::string& t) {
         // The skipped names and the hidden directories hide their projects, but Node_modules,
         // Build and DIST differ by case and are walked.
         for (const char* dir :
              {"Node_modules/a", "Build/b", "DIST/c", "node_modules/x", "build/x", "dist/x", "target/x", "vendor/x",
               "Applications/x", "Library/x", "Movies/x", "Music/x", "Pictures/x", ".git/x", ".hidden/x"})
           project_at(t + "/r/" + dir);
         return t + "/r";
       },
       {{"a", "$/r/Node_modules/a"}, {"b", "$/r/Build/b"}, {"c", "$/r/DIST/c"}}},
      {"package.json stops the descent unless it is a directory",
       [](const std::string& t) {
         // A package.json file stops descent below its directory but does not keep that directory
         // from being a project; a directory named package.json is walked like any other.
         write_file(t + "/r/both/package.json", "{}");
         project_at(t + "/r/both");
         write_file(t + "/r/pkg/package.json", "{}");
         project_at(t + "/r/pkg/inner");
         fs::create_directories(t + "/r/pjdir/package.json");
         project_at(t + "/r/pjdir/package.json/inside");
         project_at(t + "/r/pjdir/sibling");
         return t + "/r";
       },
       {{"both", "$/r/both"}, {"inside", "$/r/pjdir/package.json/inside"}, {"sibling", "$/r/pjdir/sibling"}}},
      {"sorted by lower-cased name, then by path",
       [](const std::string& t) {
         // Names are compared lower-cased, so alpha and Alpha tie and fall back to path order,
         // with a/alpha before b/Alpha.
         for (const char* dir : {"b/Alpha", "a/alpha", "beta", "Zeta",
                                 "\xC3\x89"
                                 "clair",
                                 "\xC3\x84rger", "\xC3\xA4pfel"})
           project_at(t + "/r/" + dir);
         return t + "/r";
       },
       {{"alpha", "$/r/a/alpha"},
        {"Alpha", "$/r/b/Alpha"},
        {"beta", "$/r/beta"},
        {"Zeta", "$/r/Zeta"},
        {"\xC3\xA4pfel", "$/r/\xC3\xA4pfel"},
        {"\xC3\x84rger", "$/r/\xC3\x84rger"},
        {"\xC3\x89"
         "clair",
         "$/r/\xC3\x89"
         "clair"}}},
      {"invalid UTF-8 in a name is replaced",
       [](const std::string& t) {
         // The invalid byte becomes the replacement character in both the name and the path.
         project_at(t + "/r/bad\xFFname");
         return t + "/r";
       },
       {{"bad\xEF\xBF\xBDname", "$/r/bad\xEF\xBF\xBDname"}}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string t = tmp.path().string();
    std::string root = c.build(t);
    ScanResult result = scan(root);
    std::vector<Project> expected;
    for (const auto& p : c.expected) expected.push_back(Project{p.name, expand(p.path, t)});
    EXPECT_EQ(result.projects, expected);
    EXPECT_EQ(result.root_listed, c.root_listed);
  }
}

// The last component is taken after trailing slashes and a final /. are dropped, so /a/b/ and
// /a/b/. give b, while /, . and /a/.. come back whole.
TEST(Scan, ProjectNameIsTheLastComponent) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a/b", "b"}, {"/a/b/", "b"}, {"/a/b/.", "b"}, {"/", "/"}, {"b", "b"}, {"/a/..", "/a/.."}, {".", "."},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(project_name(path), name) << path;
}

namespace {

const char* const kSkippedNames[] = {"dist",    "build",        "target", "vendor", "node_modules",
                                     "Library", "Applications", "Movies", "Music",  "Pictures"};

// The walk exactly as the rules state it, one directory at a time and recursively, through
// std::filesystem: the oracle the scan is held against.
void reference_walk(const std::string& path, int depth, std::vector<Project>& out) {
  std::error_code ec;
  // An unreadable directory yields no projects and throws nothing.
  fs::directory_iterator it(path, ec);
  if (ec) return;
  bool project = false, stop = false;
  std::vector<std::string> children;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error part-way through the listing abandons the whole directory, even a .quarn already
    // seen.
    if (ec) return;
    const std::string name = it->path().filename().string();
    std::error_code type_ec;
    // symlink_status judges a link as a link, so a symlinked directory or .quarn takes the
    // non-directory branch and is never entered; a link named package.json sets stop.
    const fs::file_type type = it->symlink_status(type_ec).type();
    if (type_ec) continue;
    if (type != fs::file_type::directory) {
      if (name == "package.json") stop = true;
      continue;
    }
    if (name == ".quarn") {
      project = true;
      continue;
    }
    // Every other name that begins with a dot is skipped, as are the listed names, matched with
    // case.
    if (name[0] == '.' ||
        std::find(std::begin(kSkippedNames), std::end(kSkippedNames), name) != std::end(kSkippedNames))
      continue;
    // Adds a slash only when the path lacks one, so root/ gives root/x and not root//x.
    children.push_back(path + (path.back() == '/' ? "" : "/") + name);
  }
  // A project takes precedence over stop and ends the walk here, so nothing below it, projects or
  // package.json files, is ever seen.
  if (project) {
    out.push_back(Project{project_name(utf8_lossy(path)), utf8_lossy(path)});
    return;
  }
  // A directory at depth 10 is still checked for .quarn, but its children, at depth 11, are not
  // read.
  if (stop || depth > 9) return;
  for (const auto& child : children) reference_walk(child, depth + 1, out);
}

std::vector<Project> reference_scan(const std::string& root) {
  std::vector<Project> found;
  reference_walk(root, 0, found);
  std::vector<Project> unique;
  // Keeps the first project found for each path, then sorts the same way scan does.
  for (auto& p : found)
    if (std::none_of(unique.begin(), unique.end(), [&](const Project& u) { return u.path == p.path; }))
      unique.push_back(std::move(p));
  sort_projects(unique);
  return unique;
}

// A random tree of a few hundred directories that holds every kind of entry the walk tells apart:
// projects (some with a package.json, some inside other projects), package.json files and
// directories, skipped and hidden names and their case variants, .quarn files and links, links to
// directories that hold projects, and chains that end around the depth limit.
class RandomTree {
 public:
  RandomTree(const fs::path& base, unsigned seed) : base_(base), rng_(seed) {}

  void build() {
    fs::create_directories(base_ / "root");
    project_at(base_ / "outside" / "linked-project");
    fill(base_ / "root", 0);
  }

 private:
  int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

  void fill(const fs::path& dir, int depth) {
    // Caps each tree at depth 13 and at about 500 entries, so a seed gives a few hundred
    // directories.
    if (depth >= 13 || serial_ > 500) return;
    // The top three levels get four to seven entries each, and deeper ones get two to four.
    const int entries = depth < 3 ? 4 + pick(4) : 2 + pick(3);
    for (int i = 0; i < entries; ++i) {
      const std::string n = std::to_string(serial_++);
      // Values 0 to 9 each make one special kind of entry; the other five of the fifteen values
      // make a plain directory and fill it.
      switch (pick(15)) {
        case 0:
          project_at(dir / ("p" + n));
          if (pick(2)) project_at(dir / ("p" + n) / "nested");
          if (pick(2)) write_file(dir / ("p" + n) / "package.json", "{}");
          break;
        case 1:
          write_file(dir / ("pkg" + n) / "package.json", "{}");
          project_at(dir / ("pkg" + n) / "below");
          break;
        case 2:
          fs::create_directories(dir / ("pj" + n) / "package.json");
          // The directory named package.json is two levels below dir, hence depth + 2.
          fill(dir / ("pj" + n) / "package.json", depth + 2);
          break;
        case 3:
          project_at(dir / kSkippedNames[pick(10)] / ("s" + n));
          break;
        case 4:
          // A project under .hidden is skipped, while one under Build is found, since the skip
          // list is matched with case.
          project_at(dir / (pick(2) ? ".hidden" : "Build") / ("h" + n));
          break;
        case 5:
          write_file(dir / ("qf" + n) / ".quarn", "");
          break;
        case 6:
          fs::create_directories(dir / ("ql" + n));
          fs::create_directory_symlink(base_ / "outside", dir / ("ql" + n) / ".quarn");
          break;
        case 7:
          fs::create_directory_symlink(base_ / "outside", dir / ("link" + n));
          fs::create_symlink(base_ / "outside" / "linked-project", dir / ("plink" + n));
          break;
        case 8: {
          // A chain that reaches just above, at or below the depth limit, with a project at its end.
          fs::path p = dir / ("c" + n);
          // The project lands at depth end_depth, 9 to 12, when dir is shallower. From depth 2
          // with end_depth 11, c<n> sits at depth 3 and eight more levels reach 11; otherwise it
          // sits at depth + 1.
          const int end_depth = 9 + pick(4);
          for (int d = depth + 1; d < end_depth; ++d) p /= "c";
          project_at(p);
          break;
        }
        case 9:
          write_file(dir / ("file" + n), "x");
          break;
        default:
          fs::create_directories(dir / ("d" + n));
          fill(dir / ("d" + n), depth + 1);
      }
    }
  }

  fs::path base_;
  std::mt19937 rng_;
  int serial_ = 0;
};

}  // namespace

TEST(Scan, ParallelWalkFindsWhatTheSequentialRulesFind) {
  for (unsigned seed = 1; seed <= 3; ++seed) {
    TempDir tmp;
    RandomTree(tmp.path(), seed).build();
    for (const std::string& root : {tmp.path().string() + "/root", tmp.path().string() + "/root/"}) {
      const std::vector<Project> expected = reference_scan(root);
      // A tree with no projects would let every comparison pass without testing anything.
      ASSERT_FALSE(expected.empty()) << "seed " << seed;
      // Every thread count, from one to far more than the tree needs, and both roots, with and
      // without a trailing slash, must give the same list in the same order.
      for (unsigned threads : {1u, 2u, 3u, 8u, 32u}) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", root " + root + ", " + std::to_string(threads) + " threads");
        ScanResult result = scan_with_threads(root, threads);
        EXPECT_EQ(result.projects, expected);
        EXPECT_TRUE(result.root_listed);
      }
      EXPECT_EQ(scan(root).projects, expected);
    }
  }
}
