#pragma once
// Downloading an update package and installing it over the running application.
//
// On Linux the package is the new executable itself. It is downloaded into a file beside the
// installed executable, its length and minisign signature are checked, and only then is it flushed
// and renamed over the installed executable; a package that fails any check is removed and the
// installed executable is left as it was.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "shell/update/feed.h"
#include "shell/update/http_get.h"
#include "util/result.h"

namespace quarn {

struct InstallTarget {
  std::filesystem::path executable;  // the installed executable, replaced by the package
  std::string pubkey;                // Base64 of the minisign public-key file
  HttpTimeouts timeouts;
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
