#include "commands/board.h"

#include "util/utf8.h"

namespace quarn {

namespace {

IssueCache& cache_for(AppState& state, const std::string& project_path) {
  auto it = state.issues.find(project_path);
  if (it != state.issues.end()) return it->second;
  IssueCache empty;
  empty.fetched_at = utc_now();
  return state.issues.emplace(project_path, std::move(empty)).first->second;
}

// A project path that holds a NUL names no project; a cache stored under it would be a ghost.
std::optional<Error> refuse_nul_path(const std::string& path) {
  if (!has_nul(path)) return std::nullopt;
  return err("project directory does not exist: " + path);
}

}  // namespace

void set_order_in_state(AppState& state, const std::string& project_path, json order) {
  cache_for(state, project_path).order = std::move(order);
}

void set_archived_in_state(AppState& state, const std::string& project_path, std::vector<std::string> ids) {
  cache_for(state, project_path).archived_ids = std::move(ids);
}

void register_board_commands(Dispatcher& d) {
  d.add("set_board_order", Runs::Inline, [](ShellContext& ctx, const ArgReader& args) -> Result<std::string> {
    std::string project = args.text("projectPath");
    json order = args.any("order");
    auto store = borrow<Store>(ctx, args, "store");
    if (auto refused = refuse_nul_path(project)) return *refused;
    auto stored = store->update([&](AppState& state) { set_order_in_state(state, project, std::move(order)); });
    if (!stored) return err("failed to persist board order: " + stored.error());
    return std::string("null");
  });

  d.add("set_archived_ids", Runs::Inline, [](ShellContext& ctx, const ArgReader& args) -> Result<std::string> {
    std::string project = args.text("projectPath");
    std::vector<std::string> ids = args.text_list("ids");
    auto store = borrow<Store>(ctx, args, "store");
    if (auto refused = refuse_nul_path(project)) return *refused;
    auto stored = store->update([&](AppState& state) { set_archived_in_state(state, project, std::move(ids)); });
    if (!stored) return err("failed to persist archived ids: " + stored.error());
    return std::string("null");
  });
}

}  // namespace quarn
