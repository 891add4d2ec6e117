#include "setup.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "agent.h"
#include "commands/agent_sessions.h"
#include "commands/app.h"
#include "commands/board.h"
#include "commands/issues.h"
#include "commands/search.h"
#include "embed.h"
#include "index/index.h"
#include "sessions_db.h"
#include "sessions_db/legacy_import.h"
#include "sessions_prune.h"
#include "shell/child_process.h"
#include "shell/logging.h"
#include "shell/update/update.h"
#include "shell/window_decor.h"
#include "store/store.h"

namespace quarn {

namespace {

constexpr const char* kLogTarget = "app_lib";

Dispatcher build_dispatcher() {
  Dispatcher d;
  register_app_commands(d);
  // tracker commands (issues, board)
  register_issue_commands(d);
  register_board_commands(d);
  // search commands
  register_search_commands(d);
  // agent and session commands
  register_agent_commands(d);
  register_agent_session_commands(d);
  return d;
}

}  // namespace

const Dispatcher& dispatcher() {
  static const Dispatcher d = build_dispatcher();
  return d;
}

void run_host_call(ShellContext& ctx, const HostFacilities& host, Call call) {
  const std::string name = call.name;
  auto resolve = call.resolve;
  if (name.rfind("shell:", 0) != 0) {
    if (!dispatcher().dispatch(ctx, std::move(call))) resolve(error_answer(command_not_found_text(name)));
    return;
  }
  if (run_update_call(ctx, name, resolve)) return;
  using Facility = std::function<void(Call)> HostFacilities::*;
  static const std::pair<std::string_view, Facility> facilities[] = {
      {"shell:pick_folder", &HostFacilities::pick_folder},
      {"shell:restart", &HostFacilities::restart},
      {"shell:start_dragging", &HostFacilities::start_dragging},
  };
  for (const auto& [facility_name, facility] : facilities) {
    if (name == facility_name && host.*facility) {
      (host.*facility)(std::move(call));
      return;
    }
  }
  resolve(error_answer(command_not_found_text(name)));
}

void startup_failure(const std::string& message, int exit_status) {
  log::error(kLogTarget, message);
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  (void)log::flush_stdout(std::chrono::milliseconds(100));
  // Without the process's exit handlers: set-up may fail on a thread of its own while the main
  // thread still runs the window, whose libraries must not be torn down under it.
  std::fflush(nullptr);
  std::_Exit(exit_status);
}

void setup_app(ShellContext& ctx) {
  child::ignore_sigpipe();
  if (ctx.paths.data_dir.empty()) {
    auto paths = resolve_app_paths();
    if (!paths) startup_failure("app data dir is resolvable: " + paths.error());
    ctx.paths = *paths;
  }
  auto store = Store::load(ctx.paths.data_dir);
  if (!store) startup_failure("failed to load app state: " + store.error());

  // session database: open (stops start-up on failure), then move the old state file's sessions
  auto sessions_db = SessionsDb::load(ctx.paths.data_dir);
  if (!sessions_db) startup_failure("failed to open sessions database: " + sessions_db.error());
  move_legacy_agent_sessions(**store, **sessions_db);

  ctx.registry.manage<Store>(*store);
  // session database registration
  ctx.registry.manage<SessionsDb>(*sessions_db);
  ctx.registry.manage<SessionPruner>(std::make_shared<SessionPruner>(
      SessionPruner{[db = *sessions_db](const std::vector<std::string>& found_paths) -> Result<uint64_t> {
        return db->prune(std::set<std::string>(found_paths.begin(), found_paths.end()));
      }}));
  // embedding index and model holder registration, then the warm-up thread. The index file is
  // read in the background (a search waits for it), so that start-up does not wait for it; both
  // begin once the host gives its signal (the desktop window's page is under way: begun beside
  // the web view's own start, they delayed it), or once a search needs them.
  ctx.registry.manage<EmbedIndex>(EmbedIndex::load_in_background(ctx.paths.data_dir, ctx.background_start));
  // A host (or a test) may have registered its own model holder already; that one is warmed up.
  EmbedderConfig embedder_config;
  embedder_config.cache_dir = ctx.paths.data_dir / "models";
  if (!ctx.model_hub_url.empty()) embedder_config.hub.base_url = ctx.model_hub_url;
  ctx.registry.manage<Embedder>(std::make_shared<Embedder>(std::move(embedder_config)));
  try {
    std::thread([embedder = ctx.registry.get<Embedder>(), start = ctx.background_start] {
      if (start) start->wait();
      warm_up_embedder(embedder);
    }).detach();
  } catch (const std::system_error& e) {
    startup_failure(std::string("failed to spawn thread: ") + e.what());
  }
  // agent registry registration
  ctx.registry.manage<AgentRegistry>(std::make_shared<AgentRegistry>());

  // The window's traffic-light buttons exist only on macOS; a failure is of no consequence.
  (void)inset_traffic_lights(14, 18);
  log::debug(kLogTarget, "set-up done");
}

void shutdown_app(ShellContext& ctx) {
  if (auto agents = ctx.registry.get<AgentRegistry>()) agent_shutdown_all(*agents);
  if (auto db = ctx.registry.get<SessionsDb>()) db->close();
  log::debug(kLogTarget, "session database closed");
}

}  // namespace quarn
