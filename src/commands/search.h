#pragma once
// Search by meaning over every cached issue.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "dispatch.h"
#include "index/index.h"
#include "store/store.h"

namespace quarn {

// semantic_search.
void register_search_commands(Dispatcher& dispatcher);

// One document per cached issue with a string id: the title, then "\n" and the description when
// there is one.
std::vector<Doc> build_docs(const std::map<std::string, IssueCache>& issues);

// The documents of `issues` with the caches' change counts `versions` (Store::with_issue_versions):
// nothing when `known` was made from the same counts; otherwise a new list, which takes the
// documents of each cache whose count `known` holds from there.
std::shared_ptr<const DocList> docs_for(const std::map<std::string, IssueCache>& issues,
                                        const std::vector<uint64_t>& versions, const DocList* known);

// Whether `docs` are exactly the documents build_docs would give for `issues`.
bool docs_match(const std::vector<Doc>& docs, const std::map<std::string, IssueCache>& issues);

// The string ids of the issues cached under exactly `project_path`; empty when there is no cache.
std::unordered_set<std::string> project_issue_ids(const std::map<std::string, IssueCache>& issues,
                                                  const std::string& project_path);

}  // namespace quarn
