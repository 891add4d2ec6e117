#pragma once
// Downloading an update package and installing it over the running application.
//
// On Linux the package is the new executable itself. It is downloaded into a file beside the
// installed executable, its length and minisign signature are checked, and only then is it flushed
// and renamed over the installed executable; a package that fails any check is removed and the
// installed executable is left as it was. A package larger than the limit is refused as soon as
// that is known: from its announced length before any of it is written, else at the byte that
// passes the limit.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "shell/http_get.h"
#include "shell/update/feed.h"
#include "util/result.h"

namespace quarn {

struct DownloadLimits {
  // The package's head must arrive within `deadline`; the whole download then has `deadline` plus
  // the time its announced length takes at `min_rate` (without an announced length, the time that
  // `max_bytes` would take).
  std::chrono::milliseconds deadline{60000};
  uint64_t min_rate = 128 * 1024;  // bytes per second
  // Far above any real executable: a package past it is not one.
  uint64_t max_bytes = 512ull * 1024 * 1024;
};

// The time a whole download with the announced `length` may take.
std::chrono::milliseconds download_deadline(const DownloadLimits& limits, std::optional<uint64_t> length);

struct InstallTarget {
  std::filesystem::path executable;  // the installed executable, replaced by the package
  std::string pubkey;                // Base64 of the minisign public-key file
  HttpTimeouts timeouts;
  DownloadLimits limits;
};

// The download's progress, in this order: started once (with the length when the server gives
// one), progress for each chunk received, finished once the whole package has arrived.
struct DownloadProgress {
  std::function<void(std::optional<uint64_t> content_length)> started;
  std::function<void(uint64_t chunk_length)> progress;
  std::function<void()> finished;
};

Status download_and_install(const OfferedUpdate& update, const InstallTarget& target, const DownloadProgress& events);

}  // namespace quarn
