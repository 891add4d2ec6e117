#pragma once
// How a rescan asks the session database to archive the live agent sessions of projects that are
// gone. Registered as a shared object at set-up; the session database provides the real one.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "util/result.h"

namespace quarn {

struct SessionPruner {
  // Archives every live project session whose project path is not among `found_paths`; gives the
  // number of sessions archived or the database's error text.
  std::function<Result<uint64_t>(const std::vector<std::string>& found_paths)> archive_vanished;
};

}  // namespace quarn
