#pragma once
// The desktop application: the GTK window with the web view, the served interface, the command
// bridge and the back end's set-up.

namespace quarn::gtk {

// Starts the application and runs its main loop; the process ends when the window closes.
[[noreturn]] void run();

}  // namespace quarn::gtk
