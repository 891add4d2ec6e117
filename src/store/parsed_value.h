#pragma once
// The values of a state file parsed with simdjson's parser, as the store holds them.
#include <simdjson.h>

#include "util/json.h"

namespace quarn::store_internal {

// The direct reader's way out: the text is not a plain, well-formed state file, and the tree
// reader decides it.
struct Undecided {};

// A held value as the tree reader builds it: non-negative integers unsigned, a key that occurs
// twice in one object holding its last value. Throws Undecided for an element of no JSON kind.
json held_value(simdjson::dom::element e);

}  // namespace quarn::store_internal
