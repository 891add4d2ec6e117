/*
 * Resolves the per-user data directory: XDG_DATA_HOME when it is set, non-empty and absolute,
 * otherwise HOME/.local/share, so a relative XDG_DATA_HOME falls back to HOME; logs go under
 * data_dir/logs.
 */
#include "shell/app_paths.h"

#include <cstdlib>

namespace quarn {

Result<AppPaths> resolve_app_paths() {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    base = xdg;
  } else if (home && *home) {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    return err("unknown path: neither XDG_DATA_HOME nor HOME is set");
  }
  AppPaths paths;
  paths.data_dir = base / kAppIdentifier;
  paths.log_dir = paths.data_dir / "logs";
  return paths;
}

}  // namespace quarn
