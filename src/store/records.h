#pragma once
// The records of the application's one persisted state, `AppState`, as the store holds them and
// `state.json` keeps them.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/time.h"

namespace quarn {

struct Project {
  std::string name;
  std::string path;
  bool operator==(const Project&) const = default;
};

struct IssueCache {
  UtcTime fetched_at{};
  std::vector<json> issues;  // the tracker's issue objects, held without interpretation
  std::vector<std::string> blocked_ids;
  json order = nullptr;  // the main board's layout, held without interpretation; null when none
  std::vector<std::string> archived_ids;
  bool operator==(const IssueCache&) const = default;
};

struct AppState {
  std::optional<std::string> dev_root;
  std::vector<Project> projects;
  std::vector<std::string> ignored;
  std::map<std::string, IssueCache> issues;
  std::map<std::string, json> agent_sessions;  // legacy agent session records, held without interpretation
  bool operator==(const AppState&) const = default;
};

// Encodings with the declared key order of the typed records.
ordered_json issue_cache_to_json(const IssueCache& cache);
ordered_json app_state_to_json(const AppState& state);

}  // namespace quarn
