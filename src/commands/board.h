#pragma once
// The board state the interface owns and the back end keeps in each project's issue cache: the
// main board's order and the archived issue ids.
#include <string>
#include <vector>

#include "dispatch.h"
#include "store.h"
#include "util/json.h"

namespace quarn {

// set_board_order, set_archived_ids.
void register_board_commands(Dispatcher& dispatcher);

// Set one field of the project's cache, creating an empty cache (fetched now) when there is none.
void set_order_in_state(AppState& state, const std::string& project_path, json order);
void set_archived_in_state(AppState& state, const std::string& project_path, std::vector<std::string> ids);

}  // namespace quarn
