#include "embed/model_hub.h"

#include <cerrno>
#include <curl/curl.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <unistd.h>

#include "shell/app_paths.h"
#include "shell/logging.h"
#include "util/errors.h"

namespace quarn {

namespace {

constexpr const char* kLogTarget = "embed";

struct Download {
  int fd = -1;
  curl_off_t written = 0;
  int write_errno = 0;
  std::string name;
  int logged_tenth = -1;
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* d = static_cast<Download*>(user);
  size_t total = size * count;
  size_t done = 0;
  while (done < total) {
    ssize_t n = ::write(d->fd, data + done, total - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      d->write_errno = errno;
      return 0;  // makes the transfer fail
    }
    done += static_cast<size_t>(n);
  }
  d->written += static_cast<curl_off_t>(total);
  return total;
}

int report_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* d = static_cast<Download*>(user);
  if (total > 0) {
    int tenth = static_cast<int>(now * 10 / total);
    if (tenth != d->logged_tenth) {
      d->logged_tenth = tenth;
      log::info(kLogTarget, "downloading " + d->name + ": " + std::to_string(tenth * 10) + "% of " +
                                std::to_string(static_cast<long long>(total)) + " bytes");
    }
  }
  return 0;
}

struct CurlCleanup {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

struct FdCloser {
  int& fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

std::string trim_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::filesystem::path hub_cache_path(const HubSettings& hub, const std::filesystem::path& cache_dir,
                                     const std::string& remote_path) {
  std::string repo_dir;
  for (char c : hub.repo) repo_dir += c == '/' ? std::string("--") : std::string(1, c);
  return cache_dir / repo_dir / hub.revision / remote_path;
}

Result<std::filesystem::path> fetch_hub_file(const HubSettings& hub, const std::filesystem::path& cache_dir,
                                             const std::string& remote_path) {
  std::filesystem::path target = hub_cache_path(hub, cache_dir, remote_path);
  std::error_code ec;
  if (std::filesystem::is_regular_file(target, ec)) return target;
  std::filesystem::create_directories(target.parent_path(), ec);
  if (ec) return err("cannot create " + target.parent_path().string() + ": " + os_error_text(ec.value()));

  static std::once_flag curl_init;
  std::call_once(curl_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  const std::string url = trim_slashes(hub.base_url) + "/" + hub.repo + "/resolve/" + hub.revision + "/" + remote_path;
  std::filesystem::path part = target;
  part += ".part";

  Download d;
  d.name = remote_path;
  d.fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (d.fd < 0) return err("cannot create " + part.string() + ": " + os_error_text(errno));
  FdCloser closer{d.fd};
  auto fail = [&](const std::string& why) -> Result<std::filesystem::path> {
    ::close(d.fd);
    d.fd = -1;
    std::error_code ignored;
    std::filesystem::remove(part, ignored);
    return err("download of " + url + " failed: " + why);
  };

  std::unique_ptr<CURL, CurlCleanup> curl(curl_easy_init());
  if (!curl) return fail("cannot start the HTTP client");
  char error_buffer[CURL_ERROR_SIZE] = {};
  const bool secure = url.rfind("https://", 0) == 0;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Never follow a redirect from an encrypted address to a plain one.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, hub.connect_timeout_seconds);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, hub.stall_timeout_seconds);
  curl_easy_setopt(c, CURLOPT_USERAGENT, (std::string("quarn-dashboard/") + kAppVersion).c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &d);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, report_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &d);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

  log::info(kLogTarget, "downloading " + url);
  CURLcode res = curl_easy_perform(c);
  if (d.write_errno) return fail("cannot write " + part.string() + ": " + os_error_text(d.write_errno));
  if (res != CURLE_OK) return fail(error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(res)));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return fail("the server answered with status " + std::to_string(status));
  curl_off_t expected = -1;
  curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
  if (expected >= 0 && expected != d.written)
    return fail("received " + std::to_string(static_cast<long long>(d.written)) + " of " +
                std::to_string(static_cast<long long>(expected)) + " bytes");
  if (d.written == 0) return fail("the server sent an empty file");
  int fd = d.fd;
  d.fd = -1;
  if (::close(fd) != 0) return fail("cannot write " + part.string() + ": " + os_error_text(errno));
  if (::rename(part.c_str(), target.c_str()) != 0) return fail("cannot rename " + part.string() + ": " + os_error_text(errno));
  log::info(kLogTarget, "downloaded " + remote_path + " (" + std::to_string(static_cast<long long>(d.written)) + " bytes)");
  return target;
}

}  // namespace quarn
