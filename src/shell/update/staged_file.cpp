#include "shell/update/staged_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/logging.h"
#include "util/errors.h"

namespace quarn {

namespace {

constexpr const char* kLogTarget = "app_lib::update";
constexpr std::string_view kStagedInfix = ".update-";
constexpr size_t kStagedSuffixLength = 6;  // mkostemp's XXXXXX

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::filesystem::path directory_of(const std::filesystem::path& target) {
  auto dir = target.parent_path();
  return dir.empty() ? std::filesystem::path(".") : dir;
}

// The hidden name prefix of the files staged beside `target`.
std::string staged_prefix(const std::filesystem::path& target) {
  return "." + target.filename().string() + std::string(kStagedInfix);
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

Result<StagedFile> StagedFile::beside(const std::filesystem::path& target) {
  const std::string pattern = (directory_of(target) / (staged_prefix(target) + "XXXXXX")).string();
  // A file staged by a live download is locked for as long as it exists, which is how a sweep for
  // leftovers tells it apart. A sweep that took a new file in the moment before its lock (and so
  // removes it) makes the next name be tried.
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return err("cannot create a file beside " + target.string() + ": " + os_error_text(errno));
    struct stat opened {
    }, named{};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 && ::stat(name.data(), &named) == 0 &&
        same_file(opened, named))
      return StagedFile(target, std::filesystem::path(name.data()), fd);
    ::close(fd);
  }
  return err("cannot create a file beside " + target.string() + ": another process keeps removing it");
}

size_t StagedFile::remove_leftovers_beside(const std::filesystem::path& target) {
  const std::string prefix = staged_prefix(target);
  std::error_code ec;
  std::filesystem::directory_iterator entries(directory_of(target), ec);
  if (ec) return 0;
  size_t removed = 0;
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (name.size() != prefix.size() + kStagedSuffixLength || name.compare(0, prefix.size(), prefix) != 0) continue;
    Fd file{::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0) continue;
    struct stat opened {
    }, named{};
    if (::fstat(file.fd, &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
    // Locked: a download in progress, here or in another running copy of the application.
    if (::flock(file.fd, LOCK_EX | LOCK_NB) != 0) continue;
    if (::lstat(entry.path().c_str(), &named) != 0 || !same_file(opened, named)) continue;
    if (::unlink(entry.path().c_str()) == 0) {
      ++removed;
      log::info(kLogTarget, "removed " + entry.path().string() + ", left by an update download that did not finish");
    }
  }
  return removed;
}

StagedFile::StagedFile(std::filesystem::path target, std::filesystem::path path, int fd)
    : target_(std::move(target)), path_(std::move(path)), fd_(fd) {}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)), path_(std::move(other.path_)), fd_(other.fd_) {
  other.fd_ = -1;
  other.path_.clear();
}

StagedFile::~StagedFile() { discard(); }

void StagedFile::discard() {
  // Removed before its lock goes with the descriptor.
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Status StagedFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return err("cannot write " + path_.string() + ": " + os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return ok_status();
}

Status StagedFile::commit() {
  struct stat old_file {};
  if (::stat(target_.c_str(), &old_file) != 0)
    return err("cannot read " + target_.string() + ": " + os_error_text(errno));
  if (::fchmod(fd_, old_file.st_mode & 07777) != 0)
    return err("cannot set the permissions of " + path_.string() + ": " + os_error_text(errno));
  if (::fsync(fd_) != 0) return err("cannot flush " + path_.string() + ": " + os_error_text(errno));
  // Renamed while still open and locked, so no sweep for leftovers can take it first.
  if (::rename(path_.c_str(), target_.c_str()) != 0)
    return err("cannot replace " + target_.string() + ": " + os_error_text(errno));
  path_.clear();
  ::close(std::exchange(fd_, -1));  // everything is on disk already
  // The rename is done; a failed flush of the directory only weakens its durability.
  auto dir_path = target_.parent_path();
  if (dir_path.empty()) dir_path = ".";
  Fd dir{::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd >= 0) ::fsync(dir.fd);
  return ok_status();
}

}  // namespace quarn
