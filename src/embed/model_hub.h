#pragma once
// The model-hub client: fetches a model repository's files at a pinned revision into a local cache,
// once. A download lands under a temporary name and is renamed only when it is complete.
#include <filesystem>
#include <string>

#include "util/result.h"

namespace quarn {

struct HubSettings {
  std::string base_url = "https://huggingface.co";
  std::string repo = "intfloat/multilingual-e5-small";
  std::string revision = "fd1525a9fd15316a2d503bf26ab031a61d056e98";
  long connect_timeout_seconds = 30;
  // A transfer that moves less than one byte per second for this long is given up.
  long stall_timeout_seconds = 60;
};

// Where `remote_path` of the configured repository and revision lives inside `cache_dir`.
std::filesystem::path hub_cache_path(const HubSettings& hub, const std::filesystem::path& cache_dir,
                                     const std::string& remote_path);

// The local path of `remote_path`, downloading it first when the cache lacks it.
Result<std::filesystem::path> fetch_hub_file(const HubSettings& hub, const std::filesystem::path& cache_dir,
                                             const std::string& remote_path);

}  // namespace quarn
