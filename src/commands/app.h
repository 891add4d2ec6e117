#pragma once
#include <functional>
#include <string>

#include "dispatch.h"
#include "scan.h"

namespace quarn {

// get_app_state, get_home_dir and the project registry commands: set_dev_root, scan_projects,
// ignore_project, unignore_project.
void register_app_commands(Dispatcher& dispatcher);

// HOME, else USERPROFILE (invalid UTF-8 replaced), else "/".
std::string home_dir();

// When registered as a shared object, set_dev_root and scan_projects scan through it instead of
// the file system walk `scan` (tests use it to hold a scan at a chosen point).
struct ProjectScanner {
  std::function<ScanResult(const std::string& root)> scan;
};

}  // namespace quarn
