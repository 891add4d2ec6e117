#pragma once
// The shell's self-update facility as the interface calls it, the same in both hosts: a check of
// the feed, and the download and install of the update that check offered, with progress events.
//
//   "shell:update_check"                 -> null, or {"body"?, "currentVersion", "date"?, "version"}
//   "shell:update_download_and_install"  -> null once installed; meanwhile the event
//        "shell://update-progress" carries {"event": "Started", "data": {"contentLength"?}},
//        {"event": "Progress", "data": {"chunkLength"}} for each chunk, then {"event": "Finished"}
//
// The restart that applies an installed update is restart_process (shell/restart.h).
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/bridge.h"
#include "shell/config.h"
#include "shell/http_get.h"
#include "shell/update/feed.h"
#include "shell/update/package.h"
#include "util/json.h"
#include "util/result.h"

namespace quarn {

inline constexpr const char* kUpdateCheckCall = "shell:update_check";
inline constexpr const char* kUpdateInstallCall = "shell:update_download_and_install";
inline constexpr const char* kUpdateProgressEvent = "shell://update-progress";

struct UpdateSettings {
  // Feed addresses with the placeholders {{target}}, {{arch}} and {{current_version}}.
  std::vector<std::string> endpoints;
  // Base64 of the minisign public-key file; empty: nothing can be verified, so the check offers
  // nothing and asks no one.
  std::string pubkey;
  std::string current_version;
  std::string target = "linux";
  std::string arch = build_arch();
  // The installed executable that an update replaces, resolved when the program started.
  std::filesystem::path executable;
  HttpTimeouts timeouts;
  // A check ends within this, however slowly the feed answers.
  std::chrono::milliseconds check_deadline{60000};
  DownloadLimits download;
};

// The settings of this build: the compiled-in feed and key, the running version and the executable
// that restart.h resolved at start-up. `feed_url`, when given, replaces the compiled-in feed: the
// address up to its path (say "http://127.0.0.1:8080/updater"), to which the standard query is added.
UpdateSettings update_settings_for(const UpdaterConfig& updater, const std::optional<std::string>& feed_url);

// The self-update state of one running application: the update the last check offered, and the
// check and install under way (one of each at a time).
struct UpdateService {
  explicit UpdateService(UpdateSettings s) : settings(std::move(s)) {}
  const UpdateSettings settings;
  std::mutex mutex;
  std::optional<OfferedUpdate> offered;
  bool installing = false;
  // The callers of the check under way, all answered by it.
  std::optional<std::vector<std::function<void(Answer)>>> check_waiters;
};

// Asks the feed; null when there is no newer version (or no key to verify one with). Removes the
// files that earlier downloads, killed before they finished, left beside the executable. Blocks.
Result<json> update_check(UpdateService& service);

// Downloads and installs the update that the last check offered, reporting progress through
// `on_event` (the payloads of kUpdateProgressEvent); null once installed. Blocks.
Result<json> update_download_and_install(UpdateService& service, const std::function<void(const json&)>& on_event);

// For the hosts, on the main thread: when `name` is one of the two update calls, runs it on the
// network pool with the UpdateService registered in `ctx`, emits its progress events and then
// answers through `resolve`, all by way of ctx.post_main; answers whether `name` was an update
// call. A check asked for while one is under way is answered by that one; an install asked for
// while one is under way, or before any update was offered, is refused at once.
bool run_update_call(ShellContext& ctx, const std::string& name, std::function<void(Answer)> resolve);

}  // namespace quarn
