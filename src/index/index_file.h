#pragma once
// The index's entries and the text of `embeddings.json` that keeps them.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace quarn {

struct IndexEntry {
  uint64_t hash = 0;
  std::vector<float> vec;
  bool operator==(const IndexEntry&) const = default;
};

struct IndexData {
  std::map<std::string, IndexEntry> entries;
  bool operator==(const IndexData&) const = default;
};

// Compact JSON: {"entries":{ID:{"hash":N,"vec":[F,...]},...}}, each float as its shortest text.
// Fails when a vector holds a value that is not a finite number (JSON cannot carry it).
Result<std::string> serialize_index(const IndexData& data);
// Nothing when the text is not a valid index file.
std::optional<IndexData> parse_index(std::string_view text);

}  // namespace quarn
