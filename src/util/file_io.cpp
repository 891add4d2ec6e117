#include "util/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "util/errors.h"

namespace quarn {

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int Fd::close_now() {
  if (fd_ < 0) return 0;
  int rc = ::close(release());
  // After an interrupted close the descriptor is gone all the same on Linux.
  return rc == 0 || errno == EINTR ? 0 : errno;
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::optional<std::string>();
    return err(os_error_text(errno));
  }
  std::string text;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) text.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(os_error_text(errno));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return std::optional<std::string>(std::move(text));
}

namespace {

// Removes the temporary file unless the write got as far as the rename.
struct TemporaryFile {
  const std::filesystem::path& path;
  bool keep = false;
  ~TemporaryFile() {
    if (!keep) ::unlink(path.c_str());
  }
};

std::optional<AtomicWriteFailure> failure(AtomicWriteFailure::Stage stage, int error) {
  return AtomicWriteFailure{stage, os_error_text(error)};
}

}  // namespace

std::optional<AtomicWriteFailure> write_file_atomic(const std::filesystem::path& target, const ContentWriter& produce,
                                                    const std::optional<std::filesystem::path>& temporary) {
  using Stage = AtomicWriteFailure::Stage;
  std::filesystem::path tmp = temporary ? *temporary : std::filesystem::path(target.string() + ".tmp");
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return failure(Stage::Write, errno);
  TemporaryFile cleanup{tmp};
  int write_error = 0;
  produce([&](std::string_view piece) {
    if (write_error == 0) write_error = write_all(fd.get(), piece);
  });
  if (write_error != 0) return failure(Stage::Write, write_error);
  if (::fsync(fd.get()) != 0) return failure(Stage::Write, errno);
  if (int e = fd.close_now(); e != 0) return failure(Stage::Write, e);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return failure(Stage::Commit, errno);
  cleanup.keep = true;
  // The new file is in place and whole; flushing the directory makes the rename survive a power
  // loss. A file system that cannot flush a directory still has the file, so this cannot fail the
  // write.
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd) ::fsync(dir_fd.get());
  return std::nullopt;
}

std::optional<AtomicWriteFailure> write_file_atomic(const std::filesystem::path& target, std::string_view content,
                                                    const std::optional<std::filesystem::path>& temporary) {
  return write_file_atomic(
      target, [content](const auto& write) { write(content); }, temporary);
}

}  // namespace quarn
