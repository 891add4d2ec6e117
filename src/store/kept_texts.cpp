#include "store/kept_texts.h"

#include <atomic>
#include <functional>
#include <string_view>

#include "store/state_layout.h"
#include "store/state_writer.h"
#include "store/text_writer.h"

namespace quarn::store_internal {

namespace {

// A fresh count for an issue list's content; one sequence for every store of the process, so that
// equal counts always mean the same content.
std::atomic<uint64_t> next_issue_version{1};

uint64_t new_issue_version() { return next_issue_version.fetch_add(1, std::memory_order_relaxed); }

template <Layout L>
std::string text_of(const std::function<void(StateWriter<L>&)>& write, size_t reserve = 0) {
  StateWriter<L> w;
  if (reserve) w.reserve(reserve);
  write(w);
  return w.take();
}

// Brings a cache's pieces of one layout in step with the cache.
template <Layout L>
void refresh_pieces(KeptTexts::CachePieces& pieces, const IssueCache& cache) {
  if (pieces.issues_stale) {
    pieces.issues =
        text_of<L>([&](auto& w) { write_cache_issues(w, cache, kCacheIndent); },
                   64 + (L == Layout::Pretty ? kPrettyBytesPerIssue : kCompactBytesPerIssue) * cache.issues.size());
    pieces.issues_stale = false;
  }
  if (pieces.rest_stale) {
    pieces.head = text_of<L>([&](auto& w) { write_cache_head(w, cache, kCacheIndent); });
    pieces.tail = text_of<L>([&](auto& w) { write_cache_tail(w, cache, kCacheIndent); });
    pieces.rest_stale = false;
  }
}

template <Layout L>
void refresh_outer(KeptTexts::OuterPieces& outer, const AppState& state) {
  if (!outer.stale) return;
  outer.before = text_of<L>([&](auto& w) { write_state_before_issues(w, state); });
  outer.after = text_of<L>([&](auto& w) { write_state_after_issues(w, state); });
  outer.stale = false;
}

// Brings every piece of one layout in step with the state.
template <Layout L>
void refresh_all(std::map<std::string, KeptTexts::CacheText>& texts, KeptTexts::OuterPieces& outer,
                 const AppState& state) {
  refresh_outer<L>(outer, state);
  auto cache = state.issues.begin();
  for (auto& [path, text] : texts)
    refresh_pieces<L>(L == Layout::Pretty ? text.pretty : text.compact, (cache++)->second);
}

// Hands the state's text of one layout to `emit` piece by piece, from kept pieces that must be in
// step (refresh_all): the same text as write_state's.
template <Layout L, class Emit>
void emit_state(const AppState& state, const KeptTexts::OuterPieces& outer,
                const std::map<std::string, KeptTexts::CacheText>& texts, Emit&& emit) {
  constexpr bool pretty = L == Layout::Pretty;
  emit(std::string_view(outer.before));
  const bool empty = state.issues.empty();
  emit(std::string_view(text_of<L>([&](auto& w) { write_issues_open(w, empty); })));
  bool first = true;
  // Named members rather than a structured binding: clang-tidy's front end (clang 14) cannot
  // capture a binding in the lambda below.
  for (const auto& item : texts) {
    const std::string& path = item.first;
    const auto& pieces = pretty ? item.second.pretty : item.second.compact;
    emit(std::string_view(text_of<L>([&](auto& w) { write_issues_member(w, path, first); })));
    first = false;
    emit(std::string_view(pieces.head));
    emit(std::string_view(pieces.issues));
    emit(std::string_view(pieces.tail));
  }
  emit(std::string_view(text_of<L>([&](auto& w) { write_issues_close(w, empty); })));
  emit(std::string_view(outer.after));
}

}  // namespace

void KeptTexts::sync(const AppState& state) {
  // Both maps are ordered by the same key: one walk drops the texts of caches that are gone and
  // adds those of new ones, with a new count.
  auto t = texts_.begin();
  for (const auto& entry : state.issues) {
    const std::string& path = entry.first;
    while (t != texts_.end() && t->first < path) t = texts_.erase(t);
    if (t == texts_.end() || t->first != path) t = texts_.emplace_hint(t, path, CacheText{new_issue_version(), {}, {}});
    ++t;
  }
  texts_.erase(t, texts_.end());
}

void KeptTexts::forget() {
  texts_.clear();
  outer_changed();
}

void KeptTexts::outer_changed() { pretty_outer_.stale = compact_outer_.stale = true; }

void KeptTexts::cache_changed(const std::string& path, bool issues, bool rest) {
  CacheText& text = texts_.find(path)->second;
  if (issues) {
    text.issues_version = new_issue_version();
    text.pretty.issues_stale = text.compact.issues_stale = true;
  }
  if (rest) text.pretty.rest_stale = text.compact.rest_stale = true;
}

bool KeptTexts::compact_issue_lists_kept(const AppState& state) const {
  if (texts_.size() != state.issues.size()) return false;
  for (const auto& [path, text] : texts_)
    if (text.compact.issues_stale) return false;
  return true;
}

bool KeptTexts::file_issue_lists_kept(const AppState& state) const {
  if (texts_.size() != state.issues.size()) return false;
  for (const auto& [path, text] : texts_)
    if (text.pretty.issues_stale) return false;
  return true;
}

void KeptTexts::keep_compact_issue_list(const std::string& path, std::string text) {
  CachePieces& pieces = texts_.at(path).compact;
  pieces.issues = std::move(text);
  pieces.issues_stale = false;
}

void KeptTexts::keep_pretty_issue_list(const std::string& path, std::string text) {
  auto found = texts_.find(path);
  if (found == texts_.end()) return;
  found->second.pretty.issues = std::move(text);
  found->second.pretty.issues_stale = false;
}

std::vector<uint64_t> KeptTexts::issue_versions(const AppState& state) {
  sync(state);
  std::vector<uint64_t> versions;
  versions.reserve(texts_.size());
  for (const auto& [path, text] : texts_) versions.push_back(text.issues_version);
  return versions;
}

std::string KeptTexts::answer(const AppState& state) {
  sync(state);
  refresh_all<Layout::Compact>(texts_, compact_outer_, state);
  size_t size = 0;
  auto count = [&size](std::string_view piece) { size += piece.size(); };
  emit_state<Layout::Compact>(state, compact_outer_, texts_, count);
  std::string out;
  out.reserve(size);
  emit_state<Layout::Compact>(state, compact_outer_, texts_, [&out](std::string_view piece) { out.append(piece); });
  return out;
}

std::string KeptTexts::cache_answer(const AppState& state, const std::string& path) {
  sync(state);
  auto cache = state.issues.find(path);
  if (cache == state.issues.end()) return "null";
  CachePieces& pieces = texts_.find(path)->second.compact;
  refresh_pieces<Layout::Compact>(pieces, cache->second);
  std::string out;
  out.reserve(pieces.head.size() + pieces.issues.size() + pieces.tail.size());
  out.append(pieces.head).append(pieces.issues).append(pieces.tail);
  return out;
}

Status KeptTexts::write_file(const std::filesystem::path& file, const AppState& state) {
  sync(state);
  refresh_all<Layout::Pretty>(texts_, pretty_outer_, state);
  return write_state_text_atomic(file, [&](const auto& write) {
    // Small pieces (keys, separators) are gathered, so that each write to the file is large.
    std::string small;
    small.reserve(64 << 10);
    auto emit = [&](std::string_view piece) {
      if (small.size() + piece.size() <= small.capacity()) {
        small.append(piece);
        return;
      }
      if (!small.empty()) write(std::string_view(small));
      small.clear();
      if (piece.size() <= small.capacity())
        small.append(piece);
      else
        write(piece);
    };
    emit_state<Layout::Pretty>(state, pretty_outer_, texts_, emit);
    if (!small.empty()) write(std::string_view(small));
  });
}

}  // namespace quarn::store_internal
