#include "commands/board.h"

#include "util/utf8.h"

namespace quarn {

namespace {

IssueCache& cache_for(std::optional<IssueCache>& cache) {
  if (!cache) {
    cache.emplace();
    cache->fetched_at = utc_now();
  }
  return *cache;
}

// A project path that holds a NUL names no project; a cache stored under it would be a ghost.
std::optional<Error> refuse_nul_path(const std::string& path) {
  if (!has_nul(path)) return std::nullopt;
  return err("project directory does not exist: " + path);
}

}  // namespace

CacheChanged set_order_in_cache(std::optional<IssueCache>& cache, json order) {
  cache_for(cache).order = std::move(order);
  return CacheChanged{.issues = false, .rest = true};
}

CacheChanged set_archived_in_cache(std::optional<IssueCache>& cache, std::vector<std::string> ids) {
  cache_for(cache).archived_ids = std::move(ids);
  return CacheChanged{.issues = false, .rest = true};
}

void register_board_commands(Dispatcher& d) {
  d.add("set_board_order", Runs::Inline, [](ShellContext& ctx, const ArgReader& args) -> Result<std::string> {
    std::string project = args.text("projectPath");
    json order = args.any("order");
    auto store = borrow<Store>(ctx, args, "store");
    if (auto refused = refuse_nul_path(project)) return *refused;
    auto stored = store->update_cache(project, [&](std::optional<IssueCache>& cache) { return set_order_in_cache(cache, std::move(order)); });
    if (!stored) return err("failed to persist board order: " + stored.error());
    return std::string("null");
  });

  d.add("set_archived_ids", Runs::Inline, [](ShellContext& ctx, const ArgReader& args) -> Result<std::string> {
    std::string project = args.text("projectPath");
    std::vector<std::string> ids = args.text_list("ids");
    auto store = borrow<Store>(ctx, args, "store");
    if (auto refused = refuse_nul_path(project)) return *refused;
    auto stored = store->update_cache(project, [&](std::optional<IssueCache>& cache) { return set_archived_in_cache(cache, std::move(ids)); });
    if (!stored) return err("failed to persist archived ids: " + stored.error());
    return std::string("null");
  });
}

}  // namespace quarn
