#pragma once
// The order of a search's hits and the choice of the best of them.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace quarn {

struct ScoredId {
  std::string id;
  float score = 0;
};

// JSON text of a hit list: [{"id":...,"score":...},...].
std::string scored_ids_json(const std::vector<ScoredId>& hits);

namespace index_internal {

// A strict total order for hits: higher scores first, a score that is not a number last, and the
// index's order among equal scores.
struct Candidate {
  const std::string* id;
  float score;
  size_t seq;
};

inline bool ranks_before(const Candidate& a, const Candidate& b) {
  bool a_nan = std::isnan(a.score), b_nan = std::isnan(b.score);
  if (a_nan != b_nan) return b_nan;
  if (!a_nan && a.score != b.score) return a.score > b.score;
  return a.seq < b.seq;
}

// The best `wanted` candidates offered, kept as a heap whose top is the one that ranks last, so
// each candidate is weighed against it alone and the rest are never kept.
class BestHits {
 public:
  explicit BestHits(size_t wanted) : wanted_(wanted) { best_.reserve(wanted); }

  void offer(const Candidate& candidate) {
    if (best_.size() < wanted_) {
      best_.push_back(candidate);
      std::push_heap(best_.begin(), best_.end(), ranks_before);
    } else if (ranks_before(candidate, best_.front())) {
      std::pop_heap(best_.begin(), best_.end(), ranks_before);
      best_.back() = candidate;
      std::push_heap(best_.begin(), best_.end(), ranks_before);
    }
  }

  // The kept hits, best first.
  std::vector<ScoredId> take() {
    std::sort_heap(best_.begin(), best_.end(), ranks_before);
    std::vector<ScoredId> hits;
    hits.reserve(best_.size());
    for (const Candidate& c : best_) hits.push_back({*c.id, c.score});
    best_.clear();
    return hits;
  }

 private:
  size_t wanted_;
  std::vector<Candidate> best_;
};

}  // namespace index_internal

}  // namespace quarn
