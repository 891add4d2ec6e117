#pragma once
// The application's window: created from its configuration around the web view, placed where the
// saved window state says, saving that state whenever it is resized or moved, reporting focus
// changes, and moving itself when the page asks to be dragged.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "shell/config.h"
#include "shell/window_state.h"

namespace quarn::gtk {

struct ButtonPress {
  bool held = false;
  guint button = 0;
  gint root_x = 0;
  gint root_y = 0;
  guint32 time = 0;
};

struct DesktopWindow {
  GtkWindow* window = nullptr;  // owned by GTK as a toplevel
  WebKitWebView* view = nullptr;
  std::string label;
  std::filesystem::path data_dir;
  WindowStates saved;   // every window's record as last written (other labels kept as found)
  WindowState current;  // this window's record as it stands
  bool save_queued = false;
  std::optional<bool> focused;
  ButtonPress last_press;
  // Called on the main thread when the window gains (true) or loses (false) the focus.
  std::function<void(bool)> on_focus_changed;
};

// Creates the window `config` describes, holding `view`, restored from the state saved in
// `data_dir` when there is one, and shows it. Quitting the main loop is left to the caller
// (connect to the window's "destroy").
std::unique_ptr<DesktopWindow> create_desktop_window(const WindowConfig& config, WebKitWebView* view,
                                                     const std::filesystem::path& data_dir);

// Starts moving the window with the mouse button that is down on the page; nothing when none is.
void start_dragging(DesktopWindow& window);

}  // namespace quarn::gtk
