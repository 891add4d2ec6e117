/*
 * Writes a hit list as a JSON array in its given order, each score through float_text.
 */
#include "index/ranking.h"

#include "util/json_text.h"

namespace quarn {

std::string scored_ids_json(const std::vector<ScoredId>& hits) {
  std::string out = "[";
  for (size_t i = 0; i < hits.size(); ++i) {
    if (i) out += ',';
    out += "{\"id\":" + json_string_text(hits[i].id) + ",\"score\":" + float_text(hits[i].score) + "}";
  }
  out += "]";
  return out;
}

}  // namespace quarn
