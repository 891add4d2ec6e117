/*
 * Encodes AppState and its issue caches as ordered_json, whose keys keep the order in which they
 * are assigned here, the order of the records' fields. Members of the issues and agent_sessions
 * maps follow their std::map's sorted key order.
 */
#include "store/records.h"

namespace quarn {

namespace {

// The strings in vector order; an empty vector gives [] rather than null, because the value starts
// as an array.
ordered_json strings_to_json(const std::vector<std::string>& items) {
  ordered_json out = ordered_json::array();
  for (const auto& s : items) out.push_back(s);
  return out;
}

}  // namespace

ordered_json issue_cache_to_json(const IssueCache& cache) {
  ordered_json out = ordered_json::object();
  out["fetched_at"] = format_rfc3339(cache.fetched_at);
  ordered_json issues = ordered_json::array();
  for (const auto& issue : cache.issues) issues.push_back(to_ordered(issue));
  out["issues"] = std::move(issues);
  out["blocked_ids"] = strings_to_json(cache.blocked_ids);
  out["order"] = to_ordered(cache.order);
  out["archived_ids"] = strings_to_json(cache.archived_ids);
  return out;
}

ordered_json app_state_to_json(const AppState& state) {
  ordered_json out = ordered_json::object();
  // An absent dev_root is written as null instead of being left out, so the key is there either
  // way.
  out["dev_root"] = state.dev_root ? ordered_json(*state.dev_root) : ordered_json(nullptr);
  ordered_json projects = ordered_json::array();
  for (const auto& p : state.projects) {
    ordered_json project = ordered_json::object();
    project["name"] = p.name;
    project["path"] = p.path;
    projects.push_back(std::move(project));
  }
  out["projects"] = std::move(projects);
  out["ignored"] = strings_to_json(state.ignored);
  ordered_json issues = ordered_json::object();
  for (const auto& [path, cache] : state.issues) issues[path] = issue_cache_to_json(cache);
  out["issues"] = std::move(issues);
  ordered_json sessions = ordered_json::object();
  for (const auto& [key, record] : state.agent_sessions) sessions[key] = to_ordered(record);
  out["agent_sessions"] = std::move(sessions);
  return out;
}

}  // namespace quarn
