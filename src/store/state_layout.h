#pragma once
// The layout of the state's text, part by part: a cache in three pieces (up to its issue list, the
// list, the rest), the state around its `issues` map, and the map around its caches. The whole
// text (write_state) and the kept pieces (kept_texts) are put together from the same parts, so
// they cannot differ.
#include <cstddef>
#include <string>

#include "store/records.h"
#include "store/text_writer.h"
#include "util/time.h"

namespace quarn::store_internal {

// A cache's text in three pieces: up to its issue list, the list, and the rest.
template <Layout L>
void write_cache_head(StateWriter<L>& w, const IssueCache& cache, int indent) {
  w.open('{');
  w.key("fetched_at", indent + 2);
  w.string(format_rfc3339(cache.fetched_at));
  w.next();
  w.key("issues", indent + 2);
}

// A cache's issue list, in three steps so that a reader can write each issue as soon as it has it.
template <Layout L>
void write_issue_list_open(StateWriter<L>& w, bool empty) {
  if (empty)
    w.raw("[]");
  else
    w.open('[');
}

template <Layout L>
void write_issue_list_item(StateWriter<L>& w, const json& issue, bool first, int indent) {
  if (!first) w.next();
  w.spaces(indent + 4);
  w.value(issue, indent + 4);
  w.maybe_flush();
}

template <Layout L>
void write_issue_list_close(StateWriter<L>& w, bool empty, int indent) {
  if (!empty) w.close(']', indent + 2);
}

template <Layout L>
void write_cache_issues(StateWriter<L>& w, const IssueCache& cache, int indent) {
  write_issue_list_open(w, cache.issues.empty());
  for (size_t i = 0; i < cache.issues.size(); ++i) write_issue_list_item(w, cache.issues[i], i == 0, indent);
  write_issue_list_close(w, cache.issues.empty(), indent);
}

template <Layout L>
void write_cache_tail(StateWriter<L>& w, const IssueCache& cache, int indent) {
  w.next();
  w.key("blocked_ids", indent + 2);
  w.strings(cache.blocked_ids, indent + 2);
  w.next();
  w.key("order", indent + 2);
  w.value(cache.order, indent + 2);
  w.next();
  w.key("archived_ids", indent + 2);
  w.strings(cache.archived_ids, indent + 2);
  w.close('}', indent);
}

template <Layout L>
void write_cache(StateWriter<L>& w, const IssueCache& cache, int indent) {
  write_cache_head(w, cache, indent);
  write_cache_issues(w, cache, indent);
  write_cache_tail(w, cache, indent);
}

// The indentation of a cache inside the state's `issues` map.
inline constexpr int kCacheIndent = 4;

// The state's text before the `issues` map's value, and after it.
template <Layout L>
void write_state_before_issues(StateWriter<L>& w, const AppState& state) {
  w.open('{');
  w.key("dev_root", 2);
  if (state.dev_root)
    w.string(*state.dev_root);
  else
    w.raw("null");
  w.next();
  w.key("projects", 2);
  if (state.projects.empty()) {
    w.raw("[]");
  } else {
    w.open('[');
    for (size_t i = 0; i < state.projects.size(); ++i) {
      if (i) w.next();
      w.spaces(4);
      w.open('{');
      w.key("name", 6);
      w.string(state.projects[i].name);
      w.next();
      w.key("path", 6);
      w.string(state.projects[i].path);
      w.close('}', 4);
    }
    w.close(']', 2);
  }
  w.next();
  w.key("ignored", 2);
  w.strings(state.ignored, 2);
  w.next();
  w.key("issues", 2);
}

template <Layout L>
void write_state_after_issues(StateWriter<L>& w, const AppState& state) {
  w.next();
  w.key("agent_sessions", 2);
  if (state.agent_sessions.empty()) {
    w.raw("{}");
  } else {
    w.open('{');
    bool first = true;
    for (const auto& [key, record] : state.agent_sessions) {
      if (!first) w.next();
      first = false;
      w.key(key, 4);
      w.value(record, 4);
    }
    w.close('}', 2);
  }
  w.close('}', 0);
}

// The `issues` map's text around its caches: its opening, each member's start (with `first`
// telling whether a separator goes before it), and its end.
template <Layout L>
void write_issues_open(StateWriter<L>& w, bool empty) {
  if (empty)
    w.raw("{}");
  else
    w.open('{');
}

template <Layout L>
void write_issues_member(StateWriter<L>& w, const std::string& path, bool first) {
  if (!first) w.next();
  w.key(path, kCacheIndent);
}

template <Layout L>
void write_issues_close(StateWriter<L>& w, bool empty) {
  if (!empty) w.close('}', 2);
}

template <Layout L>
void write_state(StateWriter<L>& w, const AppState& state) {
  write_state_before_issues(w, state);
  write_issues_open(w, state.issues.empty());
  bool first = true;
  for (const auto& [path, cache] : state.issues) {
    write_issues_member(w, path, first);
    first = false;
    write_cache(w, cache, kCacheIndent);
  }
  write_issues_close(w, state.issues.empty());
  write_state_after_issues(w, state);
}

// Room for texts, so that they are not moved while they grow: about 650 bytes an issue in the file,
// 520 in an answer.
inline constexpr size_t kPrettyBytesPerIssue = 700;
inline constexpr size_t kCompactBytesPerIssue = 560;

inline size_t text_size_estimate(const AppState& state, Layout layout) {
  size_t per_issue = layout == Layout::Pretty ? kPrettyBytesPerIssue : kCompactBytesPerIssue;
  size_t estimate = 4096;
  for (const auto& [path, cache] : state.issues) estimate += per_issue * cache.issues.size();
  return estimate;
}

}  // namespace quarn::store_internal
