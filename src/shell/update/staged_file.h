#pragma once
// A file written beside the one it is to replace, then moved over it in one rename; until then the
// file it replaces stays whole, and a staged file that is dropped without being committed is
// removed. A process killed while it writes one leaves it behind: a staged file is locked (flock)
// for as long as it is in use, so a later sweep removes the ones nobody holds.
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace quarn {

class StagedFile {
 public:
  // A new, empty file in `target`'s directory, with a hidden name of its own.
  static Result<StagedFile> beside(const std::filesystem::path& target);

  // Removes the files staged beside `target` that no live StagedFile holds (left by a process
  // that was killed while it wrote one); gives how many.
  static size_t remove_leftovers_beside(const std::filesystem::path& target);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  ~StagedFile();

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }

  Status write(std::string_view bytes);

  // Gives the file `target`'s permission bits, flushes it to disk, renames it over `target` and
  // flushes the directory, so the rename survives a crash.
  Status commit();

 private:
  StagedFile(std::filesystem::path target, std::filesystem::path path, int fd);
  void discard();

  std::filesystem::path target_;
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace quarn
