#pragma once
#include "dispatch.h"

namespace quarn {

// get_app_state, get_home_dir and the project registry commands.
void register_app_commands(Dispatcher& dispatcher);

// HOME, else USERPROFILE (invalid UTF-8 replaced), else "/".
std::string home_dir();

}  // namespace quarn
