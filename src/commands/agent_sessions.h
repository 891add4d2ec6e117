#pragma once
#include "dispatch.h"

namespace quarn {

// The seven commands over the session database: load, save and clear the live session of a scope
// key; archive, list, load and delete past sessions. All run inline on the main thread.
void register_agent_session_commands(Dispatcher& dispatcher);

}  // namespace quarn
