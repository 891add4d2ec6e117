#pragma once
// The direct reader as the store's load uses it: with a parser prepared once for the file's size,
// leaving the caches' issue lists to be made later from the parsed document.
#include <simdjson.h>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "store/records.h"

namespace quarn::store_internal {

// From this size on, reading a state file reserves the memory of its records in one step.
inline constexpr size_t kReservedLoadSize = size_t{1} << 20;

// The parsed issue arrays of the caches, by project path.
using DeferredLists = std::map<std::string, simdjson::dom::array>;

// Makes the buffers of `parser` for parsing a text of `size` bytes (its index, and the document's
// tape and strings), before any reservation of the heap, so that they come from outside it.
bool prepare_parser(simdjson::dom::parser& parser, size_t size);

// The direct reader with a prepared parser, over a text followed by at least SIMDJSON_PADDING
// readable bytes: the state without its caches' issue lists, whose parsed arrays it gives in
// `lists`; nothing when it leaves the text to the tree reader. Sets `valid_utf8` when the text was
// read whole, which proves it valid UTF-8.
std::optional<AppState> read_padded_deferred(simdjson::dom::parser& parser, std::string_view text, bool& valid_utf8,
                                             DeferredLists& lists);

}  // namespace quarn::store_internal
