/*
 * Builds the desktop window around the web view and keeps its saved placement current.
 * create_desktop_window applies the configuration, overlays the record saved under the window's
 * label, then connects handlers that all receive the DesktopWindow pointer, so that object must
 * outlive the window's signals. Configure events copy the plain geometry into `current` and queue
 * one idle save, while window-state events only update the maximized and full-screen flags.
 * Primary presses on the view are remembered so that start_dragging can hand them to GTK's move
 * drag.
 */
#include "hosts/desktop/window.h"

#include <vector>

#include "shell/logging.h"

namespace quarn::gtk {

namespace {

constexpr const char* kLogTarget = "app_lib::shell";

// One rectangle per monitor of the window's display, used to check that a saved position still
// lies on some screen.
std::vector<ScreenRect> monitor_rects(GtkWindow* window) {
  std::vector<ScreenRect> rects;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkRectangle r;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &r);
    rects.push_back(ScreenRect{r.x, r.y, r.width, r.height});
  }
  return rects;
}

// Clearing save_queued first lets a later configure event queue a fresh save. This window's record
// is replaced and every label's record is written back.
gboolean save_now(gpointer data) {
  auto* w = static_cast<DesktopWindow*>(data);
  w->save_queued = false;
  w->saved[w->label] = w->current;
  // A failed save costs only the restored placement at the next start.
  (void)save_window_states(w->data_dir, w->saved);
  return G_SOURCE_REMOVE;
}

// Saves once the burst of configure events of one resize step has been handled.
void queue_save(DesktopWindow& w) {
  // A save already pending reads `current` when it runs, so this event's geometry is saved with
  // it.
  if (w.save_queued) return;
  w.save_queued = true;
  g_idle_add(save_now, &w);
}

void record_geometry(DesktopWindow& w) {
  w.current.decorations = gtk_window_get_decorated(w.window);
  w.current.visible = gtk_widget_get_visible(GTK_WIDGET(w.window));
  // The size and place to come back to are those of the plain window, not of its maximized or
  // full-screen form.
  if (w.current.maximized || w.current.fullscreen) return;
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(w.window, &width, &height);
  gtk_window_get_position(w.window, &x, &y);
  // A non-positive size from GTK keeps the last good width and height; the position is taken
  // regardless.
  if (width > 0 && height > 0) {
    w.current.width = width;
    w.current.height = height;
  }
  w.current.x = x;
  w.current.y = y;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto& w = *static_cast<DesktopWindow*>(data);
  record_geometry(w);
  queue_save(w);
  // FALSE lets GTK go on with its own handling of the event.
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto& w = *static_cast<DesktopWindow*>(data);
  // Only the flags are taken here; the configure event that follows a change of them saves.
  w.current.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  w.current.fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

void report_focus(DesktopWindow& w, bool focused) {
  // Only real changes are reported; `focused` starts empty, so the first focus event is always
  // passed on.
  if (w.focused == focused) return;
  w.focused = focused;
  if (w.on_focus_changed) w.on_focus_changed(focused);
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  report_focus(*static_cast<DesktopWindow*>(data), true);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  report_focus(*static_cast<DesktopWindow*>(data), false);
  return FALSE;
}

// Runs before the web view's own handling; the press still reaches the page.
gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto& w = *static_cast<DesktopWindow*>(data);
  // Only single primary presses are kept; double-click events leave the remembered press as it
  // was.
  if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
    w.last_press = ButtonPress{true, event->button, static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                               event->time};
  }
  return FALSE;
}

gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto& w = *static_cast<DesktopWindow*>(data);
  // Releasing the remembered button ends the hold, so a drag asked for after the mouse is up does
  // nothing.
  if (event->button == w.last_press.button) w.last_press.held = false;
  return FALSE;
}

void restore(DesktopWindow& w, const WindowConfig& config) {
  auto it = w.saved.find(w.label);
  // With no record for this label, the configuration's values stand.
  if (it == w.saved.end()) return;
  const WindowState& s = it->second;
  w.current = s;
  // The size never goes below the minimum: a saved 300x200 with a minimum of 400x300 opens at
  // 400x300.
  gtk_window_set_default_size(w.window, std::max(s.width, config.min_width), std::max(s.height, config.min_height));
  // The saved position is used only while some current monitor can reach it; otherwise the default
  // placement stands.
  if (saved_position_reachable(s, monitor_rects(w.window))) gtk_window_move(w.window, *s.x, *s.y);
  gtk_window_set_decorated(w.window, s.decorations);
  if (s.maximized) gtk_window_maximize(w.window);
  if (s.fullscreen) gtk_window_fullscreen(w.window);
  // A window saved as hidden is shown all the same: this application has no other way back to it.
}

}  // namespace

std::unique_ptr<DesktopWindow> create_desktop_window(const WindowConfig& config, WebKitWebView* view,
                                                     const std::filesystem::path& data_dir) {
  auto w = std::make_unique<DesktopWindow>();
  w->label = config.label;
  w->data_dir = data_dir;
  w->view = view;
  w->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(w->window, config.title.c_str());
  gtk_window_set_resizable(w->window, config.resizable);
  gtk_window_set_decorated(w->window, config.decorations);
  gtk_window_set_default_size(w->window, config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(w->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (config.center) gtk_window_set_position(w->window, GTK_WIN_POS_CENTER);
  if (config.maximized) gtk_window_maximize(w->window);
  if (config.fullscreen) gtk_window_fullscreen(w->window);
  gtk_window_set_focus_on_map(w->window, config.focus);

  // `current` starts from the configuration, so a save made without any restore still has a size
  // and decorations.
  w->current.width = config.width;
  w->current.height = config.height;
  w->current.decorations = config.decorations;
  // All labels are loaded so that writing this window's record keeps the others.
  w->saved = load_window_states(data_dir);
  restore(*w, config);

  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(view));
  // The view must receive press and release events for drag tracking to see them.
  gtk_widget_add_events(GTK_WIDGET(view), GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), w.get());
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_button_release), w.get());
  g_signal_connect(w->window, "configure-event", G_CALLBACK(on_configure), w.get());
  g_signal_connect(w->window, "window-state-event", G_CALLBACK(on_window_state), w.get());
  g_signal_connect(w->window, "focus-in-event", G_CALLBACK(on_focus_in), w.get());
  g_signal_connect(w->window, "focus-out-event", G_CALLBACK(on_focus_out), w.get());
  gtk_widget_show_all(GTK_WIDGET(w->window));
  log::debug(kLogTarget, "window " + w->label + " created");
  return w;
}

void start_dragging(DesktopWindow& w) {
  if (!w.last_press.held) return;
  gtk_window_begin_move_drag(w.window, static_cast<gint>(w.last_press.button), w.last_press.root_x, w.last_press.root_y,
                             w.last_press.time);
  // Cleared so that one press starts at most one drag.
  w.last_press.held = false;
}

}  // namespace quarn::gtk
