/*
 * Runs the issue commands against the `qn` tool and keeps each project's issue cache in the store
 * in step with it. Every tool call goes through run_blocking, a blocking job that is awaited. A
 * write command calls the tool and then refreshes the whole cache. A refresh combines three tool
 * runs: the default list, the blocked ids, and a by-id lookup of previously cached issues that the
 * default list no longer prints, which merge_reconciled appends after the fresh ones. The new
 * cache is stored in one store mutation that also carries over the board order and those archived
 * ids that still name a merged issue.
 */
#include "commands/issues.h"

#include <unordered_map>
#include <unordered_set>

#include "commands/board.h"
#include "store/state_writer.h"
#include "tracker.h"
#include "util/utf8.h"

namespace quarn {

namespace {

constexpr const char* kJoinPrefix = "qn task failed: ";

// Runs one tool call as a blocking job and waits for it.
template <class F>
auto run_blocking(Runtime& runtime, F job) -> std::invoke_result_t<F> {
  auto future = runtime.spawn_blocking(std::move(job));
  auto joined = Runtime::join(future, kJoinPrefix);
  // There are two layers of failure. A job that cannot be joined gives the join's error, led by
  // kJoinPrefix. Otherwise the job's own Result, error included, is passed on unchanged as the
  // value.
  if (!joined) return joined.take_error();
  return std::move(joined).value();
}

// The record under `key`, with the record's name in the errors for a value of the wrong shape.
template <class R>
R read_record(const ArgReader& args, const char* key, const char* record_name, const std::vector<std::string>& fields,
              R (*decode)(const json&)) {
  json value = args.any(key);
  auto refuse = [&](const std::string& why) {
    return CallRefused("invalid args `" + std::string(key) + "` for command `" + args.command() + "`: " + why);
  };
  // This is stricter than the reader's own record check, which accepts a shorter array: here an
  // array must have exactly one element per field. With three fields, [a, b] is refused as invalid
  // length 2, expected the record with 3 elements.
  if (value.is_array() && value.size() != fields.size())
    throw refuse("invalid length " + std::to_string(value.size()) + ", expected " + record_name + " with " +
                 std::to_string(fields.size()) + " elements");
  // Anything else, null included, is refused here with the record's name, before the reader
  // decodes it.
  if (!value.is_array() && !value.is_object())
    throw refuse("invalid type: " + describe_json(value) + ", expected " + record_name);
  return args.record<R>(key, fields, decode);
}

Result<std::string> encode_write(const std::string& id, Result<std::string> cache_text) {
  if (!cache_text) return cache_text.take_error();
  return issue_write_answer(id, *cache_text);
}

}  // namespace

// The pointer points into `issue` and stays valid only while that value lives unchanged.
const std::string* issue_id(const json& issue) {
  if (!issue.is_object()) return nullptr;
  auto it = issue.find("id");
  if (it == issue.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

std::vector<json> merge_reconciled(const std::vector<json>& fresh, const std::vector<json>& previous,
                                   const std::vector<json>& reconciled) {
  std::unordered_set<std::string> fresh_ids;
  for (const auto& issue : fresh)
    if (const std::string* id = issue_id(issue)) fresh_ids.insert(*id);
  std::unordered_map<std::string, const json*> by_id;
  for (const auto& issue : reconciled)
    if (const std::string* id = issue_id(issue)) by_id[*id] = &issue;  // a later element wins

  // Fresh issues are copied whole, including any without a string id.
  std::vector<json> merged = fresh;
  for (const auto& old : previous) {
    const std::string* id = issue_id(old);
    // A previous issue without a string id, or one still in the fresh list, is skipped. One that
    // the by-id run did not print is dropped from the cache.
    if (!id || fresh_ids.count(*id)) continue;
    auto it = by_id.find(*id);
    if (it == by_id.end()) continue;
    merged.push_back(*it->second);
    // Erased so that a previous list holding an id twice adds its copy only once. Example: fresh
    // [A, B], previous [B, C, D, C] and reconciled [D, C] give [A, B, C, D].
    by_id.erase(it);
  }
  return merged;
}

CacheChanged update_cached_issue(std::optional<IssueCache>& cache, const json& issue) {
  const std::string* id = issue_id(issue);
  // No change is reported for an issue without a string id, for a project with no cache, or when
  // the id is not cached; the issue is never added.
  if (!id || !cache) return {};
  for (auto& cached : cache->issues) {
    const std::string* cached_id = issue_id(cached);
    if (cached_id && *cached_id == *id) {
      // An identical copy reports no change, so the store keeps the issue list as it was.
      if (same_text(cached, issue)) return {};
      cached = issue;
      // Only the issue list is reported as changed; the rest of the cache is untouched.
      return CacheChanged{.issues = true, .rest = false};
    }
  }
  return {};
}

std::string issue_write_answer(const std::string& id, const std::string& cache_text) {
  std::string out;
  out.reserve(cache_text.size() + id.size() + 24);
  // The id is escaped by append_json_string, but the cache text is inserted as is, so it must
  // already be JSON text.
  out += "{\"id\":";
  append_json_string(out, id);
  out += ",\"cache\":";
  out += cache_text;
  out += '}';
  return out;
}

namespace {

// A cache without issues may still hold a board: the order and archived ids kept while its
// project's folder was not found by a scan. The issues they name stand in for the cached issues, so
// that those the default list does not print (closed ones, say) are fetched by id and come back on
// the board and in the archive, in board order.
std::vector<json> board_state_stand_ins(const IssueCache& cache) {
  // Ids from the board order come first, column by column, then the archived ids. A later
  // duplicate is dropped.
  std::vector<std::string> ids = board_order_ids(cache.order);
  ids.insert(ids.end(), cache.archived_ids.begin(), cache.archived_ids.end());
  std::unordered_set<std::string> seen;
  std::vector<json> stand_ins;
  for (auto& id : ids) {
    // An empty id, or one that holds a NUL, names no issue (and the latter cannot be passed on).
    if (id.empty() || has_nul(id) || !seen.insert(id).second) continue;
    stand_ins.push_back(json{{"id", std::move(id)}});
  }
  return stand_ins;
}

// Compared position by position, so the same issues in a new order count as a change.
bool same_issue_list(const std::vector<json>& a, const std::vector<json>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!same_text(a[i], b[i])) return false;
  return true;
}

// The refresh; with `answer`, the store gives the new cache's answer text there and the cache
// itself is not kept.
Result<IssueCache> refresh(Runtime& runtime, Store& store, const std::string& project_path, std::string* answer) {
  // The default list runs first. Any failing run returns before the store is touched, which leaves
  // the stored cache as it was.
  auto fresh = run_blocking(runtime, [project_path] { return run_qn_list(project_path, default_list_args()); });
  if (!fresh) return fresh.take_error();
  std::unordered_set<std::string> fresh_ids;
  for (const auto& issue : *fresh)
    if (const std::string* id = issue_id(issue)) fresh_ids.insert(*id);

  auto blocked = run_blocking(runtime, [project_path] { return blocked_ids(project_path); });
  if (!blocked) return blocked.take_error();

  std::vector<json> previous = store.with_state([&](const AppState& state) {
    auto it = state.issues.find(project_path);
    if (it == state.issues.end()) return std::vector<json>{};
    if (!it->second.issues.empty()) return it->second.issues;
    return board_state_stand_ins(it->second);
  });
  std::vector<std::string> missing;
  for (const auto& issue : previous)
    if (const std::string* id = issue_id(issue); id && !fresh_ids.count(*id)) missing.push_back(*id);

  std::vector<json> reconciled;
  // The by-id run is made only when some previous issue is missing from the fresh list.
  if (!missing.empty()) {
    auto by_id = run_blocking(runtime, [project_path, missing] { return list_issues_by_id(project_path, missing); });
    if (!by_id) return by_id.take_error();
    reconciled = std::move(by_id).value();
  }

  IssueCache cache;
  cache.issues = merge_reconciled(*fresh, previous, reconciled);
  cache.blocked_ids = std::move(blocked).value();
  cache.fetched_at = utc_now();

  // Archived ids are kept only when they name a merged issue; the board order is kept whole.
  std::unordered_set<std::string> merged_ids;
  for (const auto& issue : cache.issues)
    if (const std::string* id = issue_id(issue)) merged_ids.insert(*id);

  // The order and the archived ids are read here, under the store's lock, not at the start of the
  // refresh: a board write made while the tool ran must survive. A refresh that brings the same
  // issues as before leaves the issue list's kept text (and its change count) as they were.
  auto change = [&](std::optional<IssueCache>& old) {
    // With no previous cache, the new one starts with an empty order and no archived ids.
    if (old) {
      cache.order = old->order;
      for (auto& id : old->archived_ids)
        if (merged_ids.count(id)) cache.archived_ids.push_back(id);
    }
    const bool same_issues = old && same_issue_list(old->issues, cache.issues);
    // With `answer`, the store takes the cache by move because nothing returns it. Without it, a
    // copy is stored so that the caller gets the cache as well.
    if (answer)
      old = std::move(cache);
    else
      old = cache;
    // The rest always counts as changed, because the fetch time and the blocked ids are new.
    return CacheChanged{.issues = !same_issues, .rest = true};
  };
  if (answer) {
    auto stored = store.update_cache_encoded(project_path, change);
    if (!stored) return err("failed to persist issue cache: " + stored.error());
    *answer = std::move(stored).value();
    // An empty cache is returned here; the encoded path reads only `answer`.
    return IssueCache{};
  }
  auto stored = store.update_cache(project_path, change);
  if (!stored) return err("failed to persist issue cache: " + stored.error());
  return cache;
}

}  // namespace

Result<IssueCache> refresh_issue_cache(Runtime& runtime, Store& store, const std::string& project_path) {
  return refresh(runtime, store, project_path, nullptr);
}

Result<std::string> refresh_issue_cache_encoded(Runtime& runtime, Store& store, const std::string& project_path) {
  std::string answer;
  auto refreshed = refresh(runtime, store, project_path, &answer);
  if (!refreshed) return refreshed.take_error();
  return answer;
}

void register_issue_commands(Dispatcher& d) {
  d.add("list_issues", Runs::Task, [](ShellContext& ctx, const ArgReader& args) -> Result<std::string> {
    std::string project = args.text("projectPath");
    auto store = borrow<Store>(ctx, args, "store");
    return refresh_issue_cache_encoded(ctx.runtime, *store, project);
  });

  d.add("get_issue", Runs::Task, [](ShellContext& ctx, const ArgReader& args) -> Result<std::string> {
    std::string project = args.text("projectPath");
    std::string id = args.text("id");
    auto store = borrow<Store>(ctx, args, "store");
    // Only this one issue is fetched. The cache changes only if it already holds this id.
    auto issue = run_blocking(ctx.runtime, [project, id] { return show_issue(project, id); });
    if (!issue) return issue.take_error();
    auto stored = store->update_cache(
        project, [&](std::optional<IssueCache>& cache) { return update_cached_issue(cache, *issue); });
    if (!stored) return err("failed to persist issue cache: " + stored.error());
    // Answers the issue itself, not the cache.
    return dump_compact(*issue);
  });

  d.add("create_issue", Runs::Task, [](ShellContext& ctx, const ArgReader& args) -> Result<std::string> {
    std::string project = args.text("projectPath");
    auto input = read_record<CreateIssueInput>(args, "input", "struct CreateIssueInput", create_issue_input_fields(),
                                               decode_create_issue_input);
    auto store = borrow<Store>(ctx, args, "store");
    auto id = run_blocking(ctx.runtime, [project, input] { return create_issue(project, input); });
    if (!id) return id.take_error();
    // After the create, the whole cache is refreshed, and its text is answered together with the
    // new id.
    return encode_write(*id, refresh_issue_cache_encoded(ctx.runtime, *store, project));
  });

  d.add("update_issue", Runs::Task, [](ShellContext& ctx, const ArgReader& args) -> Result<std::string> {
    std::string project = args.text("projectPath");
    auto input = read_record<UpdateIssueInput>(args, "input", "struct UpdateIssueInput", update_issue_input_fields(),
                                               decode_update_issue_input);
    auto store = borrow<Store>(ctx, args, "store");
    auto updated = run_blocking(ctx.runtime, [project, input] { return update_issue(project, input); });
    if (!updated) return updated.take_error();
    // The answer names the id that the input carried.
    return encode_write(input.id, refresh_issue_cache_encoded(ctx.runtime, *store, project));
  });

  d.add("update_issue_status", Runs::Task, [](ShellContext& ctx, const ArgReader& args) -> Result<std::string> {
    std::string project = args.text("projectPath");
    std::string id = args.text("id");
    std::string status = args.text("status");
    std::optional<std::string> reason = args.opt_text("reason");
    auto store = borrow<Store>(ctx, args, "store");
    // Checked before the tool runs, so nothing changes for any other status.
    if (status != "open" && status != "in_progress" && status != "closed") return err("unsupported status: " + status);
    auto changed = run_blocking(ctx.runtime, [project, id, status, reason] {
      // Only closing passes the reason; a move to open or in_progress drops it.
      return status == "closed" ? close_issue(project, id, reason) : change_issue_status(project, id, status);
    });
    if (!changed) return changed.take_error();
    // Answers the refreshed cache text alone, without the id wrapper.
    return refresh_issue_cache_encoded(ctx.runtime, *store, project);
  });

  // Runs inline and reads the cache under the store's lock without running the tool. A project
  // with no cache answers null.
  d.add("get_cached_issues", Runs::Inline, [](ShellContext& ctx, const ArgReader& args) -> Result<std::string> {
    std::string project = args.text("projectPath");
    auto store = borrow<Store>(ctx, args, "store");
    return store->with_state([&](const AppState& state) {
      auto it = state.issues.find(project);
      return it == state.issues.end() ? std::string("null") : encode_issue_cache(it->second);
    });
  });
}

}  // namespace quarn
