#pragma once
// The issue commands and the refresh of a project's issue cache from `qn`.
#include <string>
#include <vector>

#include "dispatch.h"
#include "shell/runtime.h"
#include "store.h"
#include "util/json.h"
#include "util/result.h"

namespace quarn {

// list_issues, get_issue, create_issue, update_issue, update_issue_status, get_cached_issues.
void register_issue_commands(Dispatcher& dispatcher);

// Refreshes the cache of `project_path` from the tool: the default list, the blocked list, and a
// by-id run for cached issues the default list no longer prints; each run is a blocking job,
// awaited before the next. The board order and the archived ids are taken from the state inside
// the one mutation that stores the new cache, so a board write that lands while the tool runs is
// kept. A failure leaves the stored cache as it was.
Result<IssueCache> refresh_issue_cache(Runtime& runtime, Store& store, const std::string& project_path);

// The fresh issues in printed order, then, for each previous issue (with a string id that the
// fresh list lacks), in cache order, its reconciled copy if the by-id run printed one; at most
// once per id.
std::vector<json> merge_reconciled(const std::vector<json>& fresh, const std::vector<json>& previous,
                                   const std::vector<json>& reconciled);

// The project's stored order (null when it has no cache) and archived ids (empty when none).
json carried_order(const AppState& state, const std::string& project_path);
std::vector<std::string> carried_archived(const AppState& state, const std::string& project_path);

// Replaces, in place, the first cached issue whose string id equals `issue`'s; nothing else.
void update_cached_issue(AppState& state, const std::string& project_path, const json& issue);

// The issue's id when it is a JSON string.
const std::string* issue_id(const json& issue);

}  // namespace quarn
