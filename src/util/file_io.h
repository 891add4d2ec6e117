#pragma once
// File input and output for the files the program owns (state.json, embeddings.json,
// .window-state.json): a descriptor that closes itself, reading a whole file, and one atomic
// replacement that survives a crash or a power loss with either the old or the new file whole.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace quarn {

// An open file descriptor, closed when the object goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);
  // Closes now and gives the system's error number of a failed close (0 when it closed), since a
  // failed close can mean lost data.
  int close_now();

 private:
  int fd_ = -1;
};

// Writes all of `bytes` to `fd`, retrying after interruptions; the system's error number or 0.
int write_all(int fd, std::string_view bytes);

// The whole content of the file at `path`, or nothing when it does not exist; other failures are
// the system's error text ("Is a directory (os error 21)").
Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path);

// Where an atomic write failed: writing the temporary file, or moving it over the target.
struct AtomicWriteFailure {
  enum class Stage { Write, Commit };
  Stage stage;
  std::string text;  // the system's error text
};

// Receives the new content in pieces; `write` may be called any number of times.
using ContentWriter = std::function<void(const std::function<void(std::string_view)>& write)>;

// Replaces `target` with the content that `produce` writes: into the temporary sibling `temporary`
// (by default the target's name followed by ".tmp", as in state.json.tmp), flushed to disk, renamed
// over the target, then the directory flushed so that the rename itself lasts. On any failure the
// temporary file is removed and the target is left as it was.
std::optional<AtomicWriteFailure> write_file_atomic(
    const std::filesystem::path& target, const ContentWriter& produce,
    const std::optional<std::filesystem::path>& temporary = std::nullopt);
std::optional<AtomicWriteFailure> write_file_atomic(
    const std::filesystem::path& target, std::string_view content,
    const std::optional<std::filesystem::path>& temporary = std::nullopt);

}  // namespace quarn
