#pragma once
// The issue records the state benchmarks fill their caches with: about 650 bytes each in the
// state file, with closed ones, parents and dependencies spread through them; and the large state
// made of them.
#include <string>

#include "store/store.h"
#include "util/json.h"
#include "util/time.h"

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
  if (n % 7 == 0)
    issue["dependencies"] = json::array({{{"depends_on_id", "p-" + std::to_string(n / 2)}, {"type", "blocks"}}});
  return issue;
}

// 20 projects of 2,000 issues each: a state file of about 26 MB.
inline quarn::AppState large_state() {
  quarn::AppState s;
  s.dev_root = "/home/dev/src";
  for (int p = 0; p < 20; ++p) {
    std::string path = "/home/dev/src/project-" + std::to_string(p);
    s.projects.push_back(quarn::Project{"project-" + std::to_string(p), path});
    quarn::IssueCache cache;
    cache.fetched_at = quarn::utc_now();
    for (int i = 0; i < 2000; ++i)
      cache.issues.push_back(make_issue("pr" + std::to_string(p) + "-" + std::to_string(i), i));
    cache.blocked_ids = {"pr" + std::to_string(p) + "-7"};
    cache.order = {
        {"inbox", {"a", "b"}}, {"ready", quarn::json::array()}, {"in_progress", {"c"}}, {"done", quarn::json::array()}};
    s.issues[path] = std::move(cache);
  }
  return s;
}

}  // namespace quarn::bench
