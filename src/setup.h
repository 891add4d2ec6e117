#pragma once
// Start-up and set-up of the back end, shared by the desktop application and the browser host.
#include "dispatch.h"
#include "shell/bridge.h"

namespace quarn {

// The table of every command.
const Dispatcher& dispatcher();

// A host's own facilities behind the "shell:" names; each answers the call it is given.
struct HostFacilities {
  std::function<void(Call)> pick_folder;     // "shell:pick_folder"
  std::function<void(Call)> restart;         // "shell:restart"
  std::function<void(Call)> start_dragging;  // "shell:start_dragging"
};

// Runs one call from the interface, on the main thread: a "shell:" name goes to the host's
// facility of that name or to the self-update, every other name to the dispatcher. A name that
// none of them knows is answered with "command NAME not found".
void run_host_call(ShellContext& ctx, const HostFacilities& host, Call call);

// The set-up hook: prepares the application-data directory, loads the persisted state and
// registers the shared objects. Runs once on the main thread before any command is served. Ends
// the program with a message on standard error when a step fails.
void setup_app(ShellContext& ctx);

// The end of the process, on the main thread once the hosts have stopped serving calls: ends every
// agent sidecar, then closes the session database, so that its write-ahead log is folded back into
// the file. Running tasks are not
// waited for; an operation of theirs that is under way finishes first.
void shutdown_app(ShellContext& ctx);

// Ends the program at start-up with `message` on standard error and `exit_status`.
[[noreturn]] void startup_failure(const std::string& message, int exit_status = 1);

}  // namespace quarn
