#include "commands/app.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <unordered_set>

#include "sessions_prune.h"
#include "shell/logging.h"
#include "store/store.h"
#include "util/utf8.h"

namespace quarn {

namespace {

constexpr const char* kLogTarget = "app_lib::commands::app";

// A path that holds a NUL can name no directory (the system would cut it short there): refused
// before anything runs or is stored.
std::optional<Error> refuse_nul_path(const std::string& path) {
  if (!has_nul(path)) return std::nullopt;
  return err("project directory does not exist: " + path);
}

// Whether `path` names `root` itself or a directory below it, as the scan builds project paths:
// the root text, a "/" unless the root ends with one, then the names below it.
bool lies_below(const std::string& path, const std::string& root) {
  if (path.compare(0, root.size(), root) != 0) return false;
  if (path.size() == root.size()) return true;
  return (!root.empty() && root.back() == '/') || path[root.size()] == '/';
}

// Whether a cache holds board state of the user's own: a main board order or archived ids.
bool has_board_state(const IssueCache& cache) { return !cache.order.is_null() || !cache.archived_ids.empty(); }

// Applies `change` through the store and answers the changed state, encoded under the store's
// lock without a copy of the state.
Result<std::string> mutate_and_answer(Store& store, const std::function<void(RegistryEdit&)>& change) {
  auto answer = store.change_registry(change);
  if (!answer) return err("failed to persist state: " + answer.error());
  return std::move(answer).value();
}

// Runs the scan of `root` as a blocking job and waits for it.
Result<ScanResult> scan_blocking(ShellContext& ctx, const std::string& root) {
  std::function<ScanResult(const std::string&)> walk = scan;
  if (auto scanner = ctx.registry.get<ProjectScanner>(); scanner && scanner->scan) walk = scanner->scan;
  auto future = ctx.runtime.spawn_blocking([walk = std::move(walk), root] { return walk(root); });
  return Runtime::join(future, "scan task failed: ");
}

Result<std::string> set_dev_root(ShellContext& ctx, const ArgReader& args) {
  std::string path = args.text("path");
  auto store = borrow<Store>(ctx, args, "store");
  if (auto refused = refuse_nul_path(path)) return *refused;
  auto scanned = scan_blocking(ctx, path);
  if (!scanned) return scanned.take_error();
  return mutate_and_answer(*store, [&](RegistryEdit& s) {
    s.dev_root() = path;
    s.projects() = std::move(scanned->projects);
  });
}

Result<std::string> scan_projects(ShellContext& ctx, const ArgReader& args) {
  auto store = borrow<Store>(ctx, args, "store");
  auto pruner = borrow<SessionPruner>(ctx, args, "db");
  const std::optional<std::string> root = store->with_state([](const AppState& s) { return s.dev_root; });
  if (!root) return err("no development root configured");
  if (auto refused = refuse_nul_path(*root)) return *refused;

  auto scanned = scan_blocking(ctx, *root);
  if (!scanned) return scanned.take_error();

  // A root that cannot be listed (missing, unmounted, unreadable) says nothing about which
  // projects are gone: keep the issue caches, the ignored paths and the agent sessions, so that
  // everything comes back with the root.
  if (!scanned->root_listed) {
    log::warn(kLogTarget, "development root " + *root +
                              " could not be listed; issue caches, ignored projects and agent sessions are kept");
    return mutate_and_answer(*store, [&](RegistryEdit& s) {
      if (s.dev_root() == root) s.projects().clear();
    });
  }

  // A rescan of a root that has been replaced meanwhile must not touch the new root's state.
  if (auto replaced = store->encoded_if([&](const AppState& s) { return s.dev_root != root; })) {
    log::debug(kLogTarget, "development root changed during the rescan of " + *root + "; its result is dropped");
    return std::move(*replaced);
  }

  std::vector<std::string> found_paths;
  found_paths.reserve(scanned->projects.size());
  for (const auto& p : scanned->projects) found_paths.push_back(p.path);
  if (pruner->archive_vanished) {
    auto archived = pruner->archive_vanished(found_paths);
    if (!archived) log::warn(kLogTarget, "pruning vanished agent sessions failed: " + archived.error());
  }

  const std::unordered_set<std::string> found(found_paths.begin(), found_paths.end());
  return mutate_and_answer(*store, [&](RegistryEdit& s) {
    if (s.dev_root() != root) return;
    s.projects() = std::move(scanned->projects);
    // A project below the root that this scan did not find may only be away for a while (its
    // folder moved, its disk not mounted, its directory unreadable): its board order and archived
    // ids stay, to come back with it; its issues go. The caches of a former root's projects go
    // whole.
    std::vector<std::string> away;
    for (const auto& [path, cache] : s.issues())
      if (found.count(path) == 0 && lies_below(path, *root) && has_board_state(cache)) away.push_back(path);
    const std::unordered_set<std::string> kept(away.begin(), away.end());
    s.drop_caches_if([&](const std::string& path) { return found.count(path) == 0 && kept.count(path) == 0; });
    for (const auto& path : away) s.keep_board_state_only(path);
    std::erase_if(s.ignored(), [&](const std::string& path) { return found.count(path) == 0; });
  });
}

Result<std::string> ignore_project(ShellContext& ctx, const ArgReader& args) {
  std::string path = args.text("path");
  auto store = borrow<Store>(ctx, args, "store");
  if (auto refused = refuse_nul_path(path)) return *refused;
  return mutate_and_answer(*store, [&](RegistryEdit& s) {
    auto& ignored = s.ignored();
    if (std::find(ignored.begin(), ignored.end(), path) == ignored.end()) ignored.push_back(path);
  });
}

Result<std::string> unignore_project(ShellContext& ctx, const ArgReader& args) {
  std::string path = args.text("path");
  auto store = borrow<Store>(ctx, args, "store");
  if (auto refused = refuse_nul_path(path)) return *refused;
  return mutate_and_answer(*store, [&](RegistryEdit& s) { std::erase(s.ignored(), path); });
}

}  // namespace

std::string home_dir() {
  if (const char* home = std::getenv("HOME")) return utf8_lossy(home);
  if (const char* profile = std::getenv("USERPROFILE")) return utf8_lossy(profile);
  return "/";
}

void register_app_commands(Dispatcher& d) {
  d.add("get_app_state", Runs::Inline, [](ShellContext& ctx, const ArgReader& args) -> Result<std::string> {
    auto store = borrow<Store>(ctx, args, "store");
    return store->encoded();
  });
  d.add("get_home_dir", Runs::Inline,
        [](ShellContext&, const ArgReader&) -> Result<std::string> { return dump_compact(json(home_dir())); });
  d.add("set_dev_root", Runs::Task, set_dev_root);
  d.add("scan_projects", Runs::Task, scan_projects);
  d.add("ignore_project", Runs::Inline, ignore_project);
  d.add("unignore_project", Runs::Inline, unignore_project);
}

}  // namespace quarn
