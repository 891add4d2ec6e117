#pragma once
// The board state the interface owns and the back end keeps in each project's issue cache: the
// main board's order and the archived issue ids.
#include <cstddef>
#include <string>
#include <vector>

#include "dispatch.h"
#include "store/store.h"
#include "util/json.h"

namespace quarn {

// set_board_order, set_archived_ids.
void register_board_commands(Dispatcher& dispatcher);

// The most that the ids of one board order, or of one list of archived ids, may take in the state
// file (each id as written there, with its line's indentation). A write therefore adds at most
// this much to the file, whatever the call carried; a real board stays far below it.
inline constexpr size_t kMaxBoardIdsBytes = size_t{2} << 20;

// The board order of a call: null (no order), or an object whose keys are among the stored columns
// `inbox`, `ready`, `in_progress` and `done`, each a list of issue id texts, within
// kMaxBoardIdsBytes. Anything else is refused with the shell's invalid-arguments text.
json read_board_order(const ArgReader& args, const char* key);

// A list of archived issue ids of a call, within kMaxBoardIdsBytes.
std::vector<std::string> read_archived_ids(const ArgReader& args, const char* key);

// The ids a stored board order names, column by column, for an order of the shape above; other
// parts of a stored value (one read from an older state file) are passed over.
std::vector<std::string> board_order_ids(const json& order);

}  // namespace quarn
