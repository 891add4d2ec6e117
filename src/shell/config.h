#pragma once
// The configuration fixed when the executable is built: the application's identity, its one
// window, the sidecar it ships, its icons and the update feed. (The served files and the page's
// content-security policy are compiled in separately, see served_files.h.)
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "util/result.h"

namespace quarn {

struct AppIdentity {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string authors;
  std::string description;
};

struct WindowConfig {
  std::string label;
  std::string page;  // the compiled-in page the window opens
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool maximized = false;
  bool fullscreen = false;
  bool center = false;
  // Title bar drawn over the page, title text hidden (honoured where the window system allows it).
  bool overlay_title_bar = false;
  bool hidden_title = false;
};

struct UpdaterConfig {
  // Each with the placeholders {{target}}, {{arch}} and {{current_version}}.
  std::vector<std::string> endpoints;
  // The Base64 text of a minisign public-key file; empty when the build has none, and then no
  // update package can be verified (and so none is installed).
  std::string pubkey;
};

struct AppConfig {
  AppIdentity identity;
  std::vector<WindowConfig> windows;
  std::string dev_url;  // where a development build loads the interface from; a release never does
  std::vector<std::string> external_bins;
  std::vector<std::string> icons;
  UpdaterConfig updater;
};

// What a deployment chooses at build time.
struct DeploymentSettings {
  std::string update_host;    // host name, optionally with ":port"
  std::string update_pubkey;  // Base64 of a minisign public-key file, or empty
};

// Builds the configuration; an error names the compiled-in value that does not parse.
Result<AppConfig> build_config(const DeploymentSettings& deployment);

// The window with `label`, or null.
const WindowConfig* find_window(const AppConfig& config, const std::string& label);

// Runs `fn` on a new thread whose stack is `stack_bytes` large and waits for it to end. An error
// with the system's text when the thread cannot be created.
Status run_on_thread_with_stack(size_t stack_bytes, const std::function<void()>& fn);

inline constexpr size_t kConfigThreadStack = 8 * 1024 * 1024;

// Builds the configuration on its own thread with an 8 MiB stack. On failure the error is the
// message the program ends with and `exit_status` its status: 1 when the thread cannot be created
// ("unable to create thread with 8MiB stack: ..."), 101 when the configuration cannot be built.
Result<AppConfig> load_config_on_config_thread(const DeploymentSettings& deployment, int& exit_status);

}  // namespace quarn
