#pragma once
// The board state the interface owns and the back end keeps in each project's issue cache: the
// main board's order and the archived issue ids.
#include <optional>
#include <string>
#include <vector>

#include "dispatch.h"
#include "store.h"
#include "util/json.h"

namespace quarn {

// set_board_order, set_archived_ids.
void register_board_commands(Dispatcher& dispatcher);

// Set one field of a project's cache as a cache change of the store (Store::update_cache),
// creating an empty cache (fetched now) when there is none.
CacheChanged set_order_in_cache(std::optional<IssueCache>& cache, json order);
CacheChanged set_archived_in_cache(std::optional<IssueCache>& cache, std::vector<std::string> ids);

}  // namespace quarn
