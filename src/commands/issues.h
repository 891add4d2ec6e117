#pragma once
// The issue commands and the refresh of a project's issue cache from `qn`.
#include <optional>
#include <string>
#include <vector>

#include "dispatch.h"
#include "shell/runtime.h"
#include "store/store.h"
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

// The refresh's answer: the new cache's answer text (encode_issue_cache), made by the store from
// the text it keeps for the state file's answers.
Result<std::string> refresh_issue_cache_encoded(Runtime& runtime, Store& store, const std::string& project_path);

// What `create_issue` and `update_issue` answer: {"id":..,"cache":..} in this order, `cache` being
// the project's cache answer text after the write.
std::string issue_write_answer(const std::string& id, const std::string& cache_text);

// Replaces, in place, the first cached issue whose string id equals `issue`'s; nothing else. A cache
// change of the store (Store::update_cache): tells whether the issue list's text changed.
CacheChanged update_cached_issue(std::optional<IssueCache>& cache, const json& issue);

// The issue's id when it is a JSON string.
const std::string* issue_id(const json& issue);

}  // namespace quarn
