#pragma once
#include "dispatch.h"

namespace quarn {

// The commands over the session database: load, save and clear the live session of a scope key
// (and list the live sessions' summaries, or load one scope's session, for a page that loads a
// conversation only when it shows it); archive, list, load and delete past sessions. All run
// inline on the main thread.
void register_agent_session_commands(Dispatcher& dispatcher);

}  // namespace quarn
