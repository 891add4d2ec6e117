#pragma once
namespace quarn {

class Store;
class SessionsDb;

// Start-up's one-time move of the agent sessions that older versions kept in `state.json` into the
// session database. Sessions whose scope key the database already holds are skipped. When the copy
// succeeds the state file's map is emptied (a failed write of that is of no consequence: the next
// start finds the sessions stored and copies nothing); when it fails the map is kept and the move
// is tried again at the next start. Nothing happens when the state file holds no sessions.
void move_legacy_agent_sessions(Store& store, SessionsDb& db);

}  // namespace quarn
