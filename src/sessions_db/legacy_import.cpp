/*
 * Copies the state file's agent sessions into the session database, logs what happened, then
 * empties the state file's map.
 */
#include "sessions_db/legacy_import.h"

#include "sessions_db.h"
#include "shell/logging.h"
#include "store/store.h"

namespace quarn {

namespace {
constexpr const char* kLogTarget = "app_lib";
}

void move_legacy_agent_sessions(Store& store, SessionsDb& db) {
  std::map<std::string, json> legacy = store.agent_sessions();
  if (legacy.empty()) return;
  auto copied = db.import_missing(legacy);
  if (!copied) {
    log::warn(kLogTarget, "agent-session migration to sqlite failed (kept in state.json): " + copied.error());
    return;
  }
  // A zero count means every scope key was already stored; nothing is logged, but the map is still
  // cleared.
  if (*copied > 0)
    log::info(kLogTarget, "migrated " + std::to_string(*copied) + " agent session(s) from state.json to sessions.db");
  (void)store.update([](AppState& state) { state.agent_sessions.clear(); });
}

}  // namespace quarn
