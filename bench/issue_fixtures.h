#pragma once
// The issue records the state benchmarks fill their caches with: about 650 bytes each in the
// state file, with closed ones, parents and dependencies spread through them.
#include <string>

#include "util/json.h"

namespace quarn::bench {

inline quarn::json make_issue(const std::string& id, int n) {
  using quarn::json;
  json issue = {{"id", id},
                {"title", "Issue number " + std::to_string(n) + " about the board and its columns"},
                {"description", std::string(240, static_cast<char>('a' + n % 26)) + "\nwith a \"quoted\" line\ttab"},
                {"status", n % 3 == 0 ? "closed" : "open"},
                {"priority", n % 5},
                {"issue_type", n % 10 == 0 ? "epic" : "task"},
                {"created_at", "2026-01-01T10:00:00Z"},
                {"updated_at", "2026-02-01T10:00:00.123456Z"}};
  if (n % 3 == 0) issue["closed_at"] = "2026-03-01T00:00:00Z";
  if (n % 4 == 0) issue["parent"] = "p-" + std::to_string(n - n % 40);
  if (n % 7 == 0) issue["dependencies"] = json::array({{{"depends_on_id", "p-" + std::to_string(n / 2)}, {"type", "blocks"}}});
  return issue;
}

}  // namespace quarn::bench
