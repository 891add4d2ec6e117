/*
 * Gives the local path of one file of a hub repository, downloading it into a per-repository,
 * per-revision cache directory when it is not there yet. The body is streamed through an HTTP sink
 * into a ".part" file beside the target. The head callback refuses any status but 200 and passes
 * the announced length to a progress logger; the chunk callback appends and counts bytes. Only a
 * complete, non-empty, closed file is renamed to the target; every failure after the ".part" file
 * is opened removes it.
 */
#include "embed/model_hub.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <optional>

#include "shell/http_get.h"
#include "shell/logging.h"
#include "util/errors.h"
#include "util/file_io.h"

namespace quarn {

namespace {

constexpr const char* kLogTarget = "embed";

// Logs the share of the announced length received, once for each tenth reached.
class ProgressLog {
 public:
  explicit ProgressLog(std::string name) : name_(std::move(name)) {}

  void expect(std::optional<uint64_t> total) { total_ = total; }
  void received(uint64_t bytes) {
    // No announced length, or a length of zero, logs nothing and avoids dividing by zero.
    if (!total_ || *total_ == 0) return;
    // With 1000 bytes announced and 350 received, tenth is 3 and "30%" is logged; since
    // logged_tenth_ starts at -1, the first chunk logs even when it reaches only 0%.
    int tenth = static_cast<int>(bytes * 10 / *total_);
    if (tenth == logged_tenth_) return;
    logged_tenth_ = tenth;
    log::info(kLogTarget, "downloading " + name_ + ": " + std::to_string(tenth * 10) + "% of " +
                              std::to_string(*total_) + " bytes");
  }

 private:
  std::string name_;
  std::optional<uint64_t> total_;
  int logged_tenth_ = -1;
};

std::string trim_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::filesystem::path hub_cache_path(const HubSettings& hub, const std::filesystem::path& cache_dir,
                                     const std::string& remote_path) {
  std::string repo_dir;
  // The repository "a/b" becomes the single directory "a--b" rather than two nested ones.
  for (char c : hub.repo) repo_dir += c == '/' ? std::string("--") : std::string(1, c);
  return cache_dir / repo_dir / hub.revision / remote_path;
}

Result<std::filesystem::path> fetch_hub_file(const HubSettings& hub, const std::filesystem::path& cache_dir,
                                             const std::string& remote_path) {
  std::filesystem::path target = hub_cache_path(hub, cache_dir, remote_path);
  std::error_code ec;
  // Files reach the target only by renaming a finished download, so a regular file there counts as
  // cached.
  if (std::filesystem::is_regular_file(target, ec)) return target;
  std::filesystem::create_directories(target.parent_path(), ec);
  if (ec) return err("cannot create " + target.parent_path().string() + ": " + os_error_text(ec.value()));

  const std::string url = trim_slashes(hub.base_url) + "/" + hub.repo + "/resolve/" + hub.revision + "/" + remote_path;
  std::filesystem::path part = target;
  part += ".part";

  // O_TRUNC overwrites a ".part" file left by an interrupted earlier download.
  Fd file(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!file) return err("cannot create " + part.string() + ": " + os_error_text(errno));
  // Closes the descriptor before removing the partial file, and prefixes the reason with the URL.
  auto fail = [&](const std::string& why) -> Result<std::filesystem::path> {
    file.reset();
    std::error_code ignored;
    std::filesystem::remove(part, ignored);
    return err("download of " + url + " failed: " + why);
  };

  uint64_t written = 0;
  ProgressLog progress(remote_path);
  HttpBodySink sink;
  sink.on_head = [&](const HttpHead& head) -> Status {
    if (head.status != 200) return err("the server answered with status " + std::to_string(head.status));
    progress.expect(head.content_length);
    return ok_status();
  };
  sink.on_chunk = [&](std::string_view chunk) -> Status {
    if (int error = write_all(file.get(), chunk))
      return err("cannot write " + part.string() + ": " + os_error_text(error));
    written += chunk.size();
    progress.received(written);
    return ok_status();
  };
  HttpTimeouts timeouts;
  // The setting is in seconds; 30 becomes 30000 ms.
  timeouts.connect_ms = hub.connect_timeout_seconds * 1000;
  timeouts.stall_seconds = hub.stall_timeout_seconds;

  log::info(kLogTarget, "downloading " + url);
  // No deadline for the whole file: the model is large and the stall time-out ends a dead transfer.
  auto fetched = http_get(url, timeouts, std::nullopt, sink);
  if (!fetched) return fail(fetched.error());
  // A 200 answer with no body would otherwise be cached as an empty model file.
  if (written == 0) return fail("the server sent an empty file");
  // Errors that only show when the file is closed are caught before the rename makes the file look
  // complete.
  if (int error = file.close_now()) return fail("cannot write " + part.string() + ": " + os_error_text(error));
  if (::rename(part.c_str(), target.c_str()) != 0)
    return fail("cannot rename " + part.string() + ": " + os_error_text(errno));
  log::info(kLogTarget, "downloaded " + remote_path + " (" + std::to_string(written) + " bytes)");
  return target;
}

}  // namespace quarn
