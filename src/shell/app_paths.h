#pragma once
// Where the application keeps its per-user files.
#include <filesystem>
#include <optional>
#include <string>

#include "util/result.h"

namespace quarn {

inline constexpr const char* kAppIdentifier = "com.kolvane.quarn";
inline constexpr const char* kProductName = "quarn dashboard";
inline constexpr const char* kAppVersion = "0.1.0";

struct AppPaths {
  std::filesystem::path data_dir;  // state.json, embeddings.json, sessions.db, models/
  std::filesystem::path log_dir;
};

// ${XDG_DATA_HOME:-$HOME/.local/share}/com.kolvane.quarn, logs in logs/ below it. An error when
// neither XDG_DATA_HOME (absolute) nor HOME is set.
Result<AppPaths> resolve_app_paths();

// The log file's name inside the log directory.
inline constexpr const char* kLogFileName = "quarn-dashboard.log";

}  // namespace quarn
