#pragma once
// Reading `state.json`'s text into the records.
#include <optional>
#include <string_view>

#include "store/records.h"

namespace quarn {

// Reads a state file's text by the file's reading rules; nothing when it is unreadable.
std::optional<AppState> parse_state_file(std::string_view text);

// The two readers behind parse_state_file. The direct one reads the state straight from the text
// with simdjson's parser and decides only well-formed state files without a repeated key of a
// record or map of the state; it gives nothing for every other text. The tree reader, a JSON tree
// and then the records, decides those: it is exact for every text, and far slower.
std::optional<AppState> read_state_file_direct(std::string_view text);
std::optional<AppState> read_state_file_by_tree(std::string_view text);

}  // namespace quarn
