#include "scan.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

#include "test_support.h"

using namespace quarn;
using quarn::testing::TempDir;
using quarn::testing::write_file;
namespace fs = std::filesystem;

namespace {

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
         project_at(t + "/proj/inner");
         return t + "/proj";
       },
       {{"proj", "$/proj"}}},
      {"depth 10 found, depth 11 not",
       [](const std::string& t) {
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
         fs::create_directory_symlink(t + "/target-dir", t + "/r/link/.quarn");
         return t + "/r";
       },
       {}},
      {"directory symlinks are not followed",
       [](const std::string& t) {
         project_at(t + "/outside/p");
         fs::create_directories(t + "/r");
         fs::create_directory_symlink(t + "/outside", t + "/r/link");
         fs::create_directory_symlink(t + "/outside/p", t + "/r/plink");
         return t + "/r";
       },
       {}},
      {"a root that is a symlink is listed through the link",
       [](const std::string& t) {
         project_at(t + "/real/p");
         fs::create_directory_symlink(t + "/real", t + "/link");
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
         return t + "/q/";
       },
       {{"q", "$/q/"}}},
      {"skipped names are compared with case",
       [](const std::string& t) {
         for (const char* dir : {"Node_modules/a", "Build/b", "DIST/c", "node_modules/x", "build/x", "dist/x",
                                 "target/x", "vendor/x", "Applications/x", "Library/x", "Movies/x", "Music/x",
                                 "Pictures/x", ".git/x", ".hidden/x"})
           project_at(t + "/r/" + dir);
         return t + "/r";
       },
       {{"a", "$/r/Node_modules/a"}, {"b", "$/r/Build/b"}, {"c", "$/r/DIST/c"}}},
      {"package.json stops the descent unless it is a directory",
       [](const std::string& t) {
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
         for (const char* dir : {"b/Alpha", "a/alpha", "beta", "Zeta", "\xC3\x89" "clair", "\xC3\x84rger",
                                 "\xC3\xA4pfel"})
           project_at(t + "/r/" + dir);
         return t + "/r";
       },
       {{"alpha", "$/r/a/alpha"},
        {"Alpha", "$/r/b/Alpha"},
        {"beta", "$/r/beta"},
        {"Zeta", "$/r/Zeta"},
        {"\xC3\xA4pfel", "$/r/\xC3\xA4pfel"},
        {"\xC3\x84rger", "$/r/\xC3\x84rger"},
        {"\xC3\x89" "clair", "$/r/\xC3\x89" "clair"}}},
      {"invalid UTF-8 in a name is replaced",
       [](const std::string& t) {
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

TEST(Scan, ProjectNameIsTheLastComponent) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a/b", "b"}, {"/a/b/", "b"}, {"/a/b/.", "b"}, {"/", "/"}, {"b", "b"}, {"/a/..", "/a/.."}, {".", "."},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(project_name(path), name) << path;
}
