#include "scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <numeric>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>

#include "shell/runtime.h"
#include "util/utf8.h"

namespace quarn {

namespace {

// Subdirectories are queued only from directories this deep or less, so the deepest directories
// listed (and found as projects) are one level further down.
constexpr int kMaxQueueDepth = 9;

// Bytes asked of the kernel per directory read; most directories fit in one read.
constexpr size_t kListingBytes = 32 * 1024;

// An open directory, kept while work items of its children still need it to open them.
class DirFd {
 public:
  explicit DirFd(int fd) : fd_(fd) {}
  ~DirFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  DirFd(DirFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  DirFd& operator=(DirFd&&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

struct Pending {
  std::string path;    // raw bytes, as joined from the root text
  size_t name_offset;  // where the last component starts in `path`
  int depth;
  std::shared_ptr<const DirFd> parent;  // the listed parent; none for the root
};

// Opens a directory for listing. Below the root, entries are opened relative to their parent and
// never through a symbolic link, so a link swapped in after the parent was listed is not followed.
int open_dir(int parent_fd, const char* name, bool follow_link) {
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
  int fd;
  do {
    fd = ::openat(parent_fd, name, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

enum class Kind { Directory, Other, Unknown };

// The entry's own type, from the listing where the file system gives it; never through a link.
Kind entry_kind(int dir_fd, const dirent64* entry) {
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

// What one thread of the walk gathers.
struct Walker {
  std::unique_ptr<char[]> listing = std::make_unique<char[]>(kListingBytes);
  std::vector<Project> projects;
  bool root_listed = false;
};

// Lists the directory of `entry`. Its subdirectories to walk are pushed onto `stack` in listing
// order (the last listed is walked next), or none when it is a project, holds a package.json, is
// at the depth limit or could not be read to the end.
void visit(Pending& entry, std::vector<Pending>& stack, Walker& walker) {
  const int raw_fd = entry.parent ? open_dir(entry.parent->get(), entry.path.c_str() + entry.name_offset, false)
                                  : open_dir(AT_FDCWD, entry.path.c_str(), true);
  entry.parent.reset();
  if (raw_fd < 0) return;
  DirFd dir(raw_fd);
  const size_t first_child = stack.size();
  const bool may_descend = entry.depth <= kMaxQueueDepth;
  const bool needs_separator = entry.path.empty() || entry.path.back() != '/';
  bool is_project = false;
  bool stopped = false;
  bool read_failed = false;

  while (!is_project) {
    const ssize_t got = ::getdents64(raw_fd, walker.listing.get(), kListingBytes);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      read_failed = got < 0;
      break;
    }
    for (ssize_t offset = 0; offset < got;) {
      const auto* e = reinterpret_cast<const dirent64*>(walker.listing.get() + offset);
      offset += e->d_reclen;
      const char* name = e->d_name;
      if (name[0] == '.') {
        if (std::strcmp(name, ".quarn") == 0 && entry_kind(raw_fd, e) == Kind::Directory) {
          // Nothing below a project is scanned; the rest of the listing cannot change that.
          is_project = true;
          break;
        }
        continue;
      }
      const size_t len = std::strlen(name);
      const bool is_package_json = equals(name, len, "package.json");
      if (!is_package_json && (stopped || !may_descend || is_skipped_name(name, len))) continue;
      const Kind kind = entry_kind(raw_fd, e);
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
  }

  if (read_failed && !is_project) {
    stack.resize(first_child);
    return;
  }
  if (entry.depth == 0) walker.root_listed = true;
  if (is_project) {
    stack.resize(first_child);
    std::string path = utf8_lossy(entry.path);
    std::string name = project_name(path);
    walker.projects.push_back(Project{std::move(name), std::move(path)});
    return;
  }
  if (stack.size() == first_child) return;
  // The children open themselves relative to this directory; it stays open until the last has.
  auto shared = std::make_shared<const DirFd>(std::move(dir));
  for (size_t i = first_child; i < stack.size(); ++i) stack[i].parent = shared;
}

// The work list the threads share. Each thread walks depth first from its own stack and hands the
// oldest (shallowest, so usually largest) entries of it over here while other threads wait for work.
class SharedWork {
 public:
  explicit SharedWork(unsigned threads) : threads_(threads) {}

  // Refills an empty `stack`; false when the walk is over (every thread out of work, or stopped).
  bool take(std::vector<Pending>& stack) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++idle_;
    waiting_.store(idle_, std::memory_order_relaxed);
    for (;;) {
      if (stopped_) return false;
      if (!queue_.empty()) {
        stack.push_back(std::move(queue_.back()));
        queue_.pop_back();
        --idle_;
        waiting_.store(idle_, std::memory_order_relaxed);
        return true;
      }
      if (idle_ == threads_) {
        stopped_ = true;
        ready_.notify_all();
        return false;
      }
      ready_.wait(lock);
    }
  }

  // Moves the older half of `stack` to the shared list when some thread waits for work.
  void share(std::vector<Pending>& stack) {
    if (stack.size() < 2 || waiting_.load(std::memory_order_relaxed) == 0) return;
    const size_t give = stack.size() / 2;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (size_t i = 0; i < give; ++i) queue_.push_back(std::move(stack[i]));
    }
    stack.erase(stack.begin(), stack.begin() + static_cast<std::ptrdiff_t>(give));
    ready_.notify_all();
  }

  // A thread that will never call `take` (it could not be started, or it failed).
  void leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    --threads_;
    if (idle_ == threads_ && queue_.empty()) stopped_ = true;
    ready_.notify_all();
  }

  // Ends the walk early; threads stop once their own stack is done.
  void stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    ready_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<Pending> queue_;
  unsigned threads_;
  unsigned idle_ = 0;
  std::atomic<unsigned> waiting_{0};
  bool stopped_ = false;
};

void walk(SharedWork& work, std::vector<Pending>& stack, Walker& walker) {
  do {
    while (!stack.empty()) {
      Pending entry = std::move(stack.back());
      stack.pop_back();
      visit(entry, stack, walker);
      work.share(stack);
    }
  } while (work.take(stack));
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

ScanResult scan(const std::string& root) { return scan_with_threads(root, available_cores()); }

ScanResult scan_with_threads(const std::string& root, unsigned threads) {
  threads = std::max(1u, threads);
  std::vector<Walker> walkers(threads);
  std::vector<Pending> stack;
  stack.push_back(Pending{root, 0, 0, nullptr});
  // A root without subdirectories to walk needs no helpers.
  Pending first = std::move(stack.back());
  stack.pop_back();
  visit(first, stack, walkers[0]);

  if (!stack.empty() && threads == 1) {
    SharedWork alone(1);
    walk(alone, stack, walkers[0]);
  } else if (!stack.empty()) {
    SharedWork work(threads);
    std::vector<std::exception_ptr> failures(threads);
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    for (unsigned i = 1; i < threads; ++i) {
      try {
        helpers.emplace_back([&work, &walkers, &failures, i] {
          std::vector<Pending> own;
          try {
            walk(work, own, walkers[i]);
          } catch (...) {
            failures[i] = std::current_exception();
            work.stop();
            work.leave();
          }
        });
      } catch (const std::system_error&) {
        work.leave();  // fewer threads; the walk is the same
      }
    }
    try {
      walk(work, stack, walkers[0]);
    } catch (...) {
      failures[0] = std::current_exception();
      work.stop();
    }
    for (auto& helper : helpers) helper.join();
    for (const auto& failure : failures)
      if (failure) std::rethrow_exception(failure);
  }

  ScanResult result;
  size_t found = 0;
  for (const auto& w : walkers) {
    found += w.projects.size();
    result.root_listed = result.root_listed || w.root_listed;
  }
  std::unordered_set<std::string> seen;
  result.projects.reserve(found);
  for (auto& w : walkers)
    for (auto& p : w.projects)
      if (seen.insert(p.path).second) result.projects.push_back(std::move(p));
  sort_projects(result.projects);
  return result;
}

}  // namespace quarn
