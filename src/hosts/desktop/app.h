#pragma once
// The desktop application: the GTK window with the web view, the served interface, the command
// bridge and the back end's set-up.

#include <filesystem>
#include <optional>
#include <string>

namespace quarn::gtk {

struct RunOptions {
  std::string model_hub_url;  // empty: the built-in model hub
  std::optional<std::string> update_feed_url;  // replaces the compiled-in update feed
  std::optional<std::filesystem::path> test_hooks;  // the directory of the test hooks (test_hooks.h)
};

// Starts the application and runs its main loop; the process ends when the window closes.
[[noreturn]] void run(const RunOptions& options);

}  // namespace quarn::gtk
