#pragma once
// The native folder picker.
#include <gtk/gtk.h>
#include <functional>
#include <optional>
#include <string>

namespace quarn::gtk {

// Opens a picker for one folder over `parent`, starting in `default_path` when given, and calls
// `done` on the main thread with the chosen directory, or nothing when the user cancels.
void pick_folder(GtkWindow* parent, const std::optional<std::string>& default_path,
                 std::function<void(std::optional<std::string>)> done);

}  // namespace quarn::gtk
