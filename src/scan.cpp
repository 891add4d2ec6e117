#include "scan.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <numeric>
#include <string_view>
#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unistd.h>
#include <unordered_set>

#include "util/utf8.h"

namespace quarn {

namespace {

// Subdirectories are queued only from directories this deep or less, so the deepest directories
// listed (and found as projects) are one level further down.
constexpr int kMaxQueueDepth = 9;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

struct Pending {
  std::string path;    // raw bytes, as joined from the root text
  size_t name_offset;  // where the last component starts in `path`
  int depth;
};

// Opens a directory for listing. Below the root, entries are opened relative to their parent and
// never through a symbolic link, so a link swapped in after the parent was listed is not followed.
DirHandle open_dir(int parent_fd, const char* name, bool follow_link) {
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
  int fd;
  do {
    fd = ::openat(parent_fd, name, flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return nullptr;
  }
  return DirHandle(dir);
}

enum class Kind { Directory, Other, Unknown };

// The entry's own type, from the listing where the file system gives it; never through a link.
Kind entry_kind(int dir_fd, const dirent* entry) {
  switch (entry->d_type) {
    case DT_DIR:
      return Kind::Directory;
    case DT_UNKNOWN: {
      struct stat st;
      if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Kind::Unknown;
      return S_ISDIR(st.st_mode) ? Kind::Directory : Kind::Other;
    }
    default:
      return Kind::Other;
  }
}

bool equals(const char* name, size_t len, std::string_view fixed) {
  return len == fixed.size() && std::memcmp(name, fixed.data(), len) == 0;
}

// Dependency, build-output and media directories that are never entered (names without a leading
// point; those are never entered anyway).
bool is_skipped_name(const char* name, size_t len) {
  switch (len) {
    case 4:
      return equals(name, len, "dist");
    case 5:
      return equals(name, len, "build") || equals(name, len, "Music");
    case 6:
      return equals(name, len, "target") || equals(name, len, "vendor") || equals(name, len, "Movies");
    case 7:
      return equals(name, len, "Library");
    case 8:
      return equals(name, len, "Pictures");
    case 12:
      return equals(name, len, "node_modules") || equals(name, len, "Applications");
    default:
      return false;
  }
}

std::string lower_case(const std::string& text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

std::string project_name(const std::string& path) {
  // The last component, ignoring empty and "." components; none when the path is "/", empty, or
  // ends in "..".
  size_t end = path.size();
  while (end > 0) {
    size_t slash = path.rfind('/', end - 1);
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    std::string_view component(path.data() + start, end - start);
    if (component.empty() || component == ".") {
      if (slash == std::string::npos) break;
      end = slash;
      continue;
    }
    if (component == "..") break;
    return std::string(component);
  }
  return path;
}

void sort_projects(std::vector<Project>& projects) {
  std::vector<std::string> keys;
  keys.reserve(projects.size());
  for (const auto& p : projects) keys.push_back(lower_case(p.name));
  std::vector<size_t> order(projects.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // std::string compares through char_traits<char>, which orders like memcmp: by unsigned bytes.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    int c = keys[a].compare(keys[b]);
    if (c != 0) return c < 0;
    return projects[a].path < projects[b].path;
  });
  std::vector<Project> sorted;
  sorted.reserve(projects.size());
  for (size_t i : order) sorted.push_back(std::move(projects[i]));
  projects = std::move(sorted);
}

ScanResult scan(const std::string& root) {
  ScanResult result;
  std::vector<Pending> stack;
  stack.push_back(Pending{root, 0, 0});
  // The listed directory of each depth whose children are still on the stack. Depth-first order
  // guarantees that when an entry of depth d is taken, the directory kept for depth d - 1 is its
  // parent, so at most one handle per level is open.
  std::array<DirHandle, kMaxQueueDepth + 1> parents;

  while (!stack.empty()) {
    Pending entry = std::move(stack.back());
    stack.pop_back();

    DirHandle dir = entry.depth == 0
                        ? open_dir(AT_FDCWD, root.c_str(), true)
                        : open_dir(::dirfd(parents[entry.depth - 1].get()), entry.path.c_str() + entry.name_offset, false);
    if (!dir) continue;
    const int fd = ::dirfd(dir.get());
    const size_t first_child = stack.size();
    const bool may_descend = entry.depth <= kMaxQueueDepth;
    const bool needs_separator = entry.path.empty() || entry.path.back() != '/';
    bool is_project = false;
    bool stopped = false;
    bool read_failed = false;

    for (;;) {
      errno = 0;
      const dirent* e = ::readdir(dir.get());
      if (!e) {
        read_failed = errno != 0;
        break;
      }
      const char* name = e->d_name;
      if (name[0] == '.') {
        if (std::strcmp(name, ".quarn") == 0 && entry_kind(fd, e) == Kind::Directory) {
          // Nothing below a project is scanned; the rest of the listing cannot change that.
          is_project = true;
          break;
        }
        continue;
      }
      const size_t len = std::strlen(name);
      const bool is_package_json = equals(name, len, "package.json");
      if (!is_package_json && (stopped || !may_descend || is_skipped_name(name, len))) continue;
      const Kind kind = entry_kind(fd, e);
      if (kind == Kind::Unknown) continue;
      if (kind != Kind::Directory) {
        if (is_package_json) {
          stopped = true;
          stack.resize(first_child);
        }
        continue;
      }
      if (stopped || !may_descend) continue;
      Pending child;
      child.path.reserve(entry.path.size() + 1 + len);
      child.path = entry.path;
      if (needs_separator) child.path += '/';
      child.name_offset = child.path.size();
      child.path.append(name, len);
      child.depth = entry.depth + 1;
      stack.push_back(std::move(child));
    }

    if (read_failed && !is_project) {
      stack.resize(first_child);
      continue;
    }
    if (entry.depth == 0) result.root_listed = true;
    if (is_project) {
      stack.resize(first_child);
      std::string path = utf8_lossy(entry.path);
      std::string name = project_name(path);
      result.projects.push_back(Project{std::move(name), std::move(path)});
    } else if (stack.size() > first_child) {
      parents[entry.depth] = std::move(dir);
    }
  }

  std::unordered_set<std::string> seen;
  std::vector<Project> unique;
  unique.reserve(result.projects.size());
  for (auto& p : result.projects)
    if (seen.insert(p.path).second) unique.push_back(std::move(p));
  sort_projects(unique);
  result.projects = std::move(unique);
  return result;
}

}  // namespace quarn
