#pragma once
// The answer text of a state from its state file text, without reading the JSON again.
#include <string>
#include <string_view>

namespace quarn {

// The answer text of the state whose state file text (serialize_state_file) is given.
std::string compact_from_state_file(std::string_view file_text);

}  // namespace quarn
