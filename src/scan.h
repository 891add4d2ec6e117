#pragma once
// The project scan: finds the directories below a development root that hold a `.quarn` tracker
// directory, within a depth limit and outside hidden, dependency, build-output and media trees.
#include <string>
#include <vector>

#include "store/records.h"

namespace quarn {

struct ScanResult {
  // Without duplicate paths, sorted by lower-cased name, then by path.
  std::vector<Project> projects;
  // Whether the root itself could be listed. A root that is missing, unmounted or unreadable gives
  // no projects, which must not be mistaken for "every project is gone".
  bool root_listed = false;
};

// Walks the tree below `root` (used as given: not made absolute, not resolved; the root itself may
// be a symbolic link, nothing below it is followed). Never fails: whatever cannot be read is
// passed over. Subtrees are listed in parallel on up to one thread per available core.
ScanResult scan(const std::string& root);

// The same walk on at most `threads` threads (the calling one included; 0 counts as 1). The result
// does not depend on the number.
ScanResult scan_with_threads(const std::string& root, unsigned threads);

// The name of a project at `path`: its last component, or the whole path when it has none.
std::string project_name(const std::string& path);

// Orders projects by their names' full Unicode lower-case mapping compared as UTF-8 bytes, then by
// path; stable.
void sort_projects(std::vector<Project>& projects);

}  // namespace quarn
