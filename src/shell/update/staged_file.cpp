#include "shell/update/staged_file.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "util/errors.h"

namespace quarn {

namespace {

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<StagedFile> StagedFile::beside(const std::filesystem::path& target) {
  auto dir = target.parent_path();
  if (dir.empty()) dir = ".";
  std::string pattern = (dir / ("." + target.filename().string() + ".update-XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return err("cannot create a file beside " + target.string() + ": " + os_error_text(errno));
  return StagedFile(target, std::filesystem::path(name.data()), fd);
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
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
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
  if (::stat(target_.c_str(), &old_file) != 0) return err("cannot read " + target_.string() + ": " + os_error_text(errno));
  if (::fchmod(fd_, old_file.st_mode & 07777) != 0)
    return err("cannot set the permissions of " + path_.string() + ": " + os_error_text(errno));
  if (::fsync(fd_) != 0) return err("cannot flush " + path_.string() + ": " + os_error_text(errno));
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return err("cannot write " + path_.string() + ": " + os_error_text(errno));
  if (::rename(path_.c_str(), target_.c_str()) != 0)
    return err("cannot replace " + target_.string() + ": " + os_error_text(errno));
  path_.clear();
  // The rename is done; a failed flush of the directory only weakens its durability.
  auto dir_path = target_.parent_path();
  if (dir_path.empty()) dir_path = ".";
  Fd dir{::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd >= 0) ::fsync(dir.fd);
  return ok_status();
}

}  // namespace quarn
