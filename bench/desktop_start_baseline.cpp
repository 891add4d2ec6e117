// The floor of a desktop start, for bench/desktop_start.mjs: a GTK window of the application's size
// with a WebKitGTK view that loads one small static page (a heading and a button in a page
// element) from the quarn://app scheme, with the same start-up trace as quarn-dashboard
// --startup-trace. What it takes is what GTK, WebKit and its web process cost before any of our
// own work. Its view draws the way the application's does: without a GPU render node, with
// hardware acceleration off (drawing through a software GL would cost both time and memory that
// the application never spends) and its frames handed over in shared memory.
//
//   desktop_start_baseline [--startup-trace]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <string>
#include <string_view>

#include "hosts/desktop/gobject_ptr.h"
#include "hosts/desktop/render_policy.h"
#include "hosts/desktop/startup_trace.h"

namespace {

using quarn::gtk::GObjectPtr;

constexpr std::string_view kPage = R"HTML(<!doctype html>
<html lang="en">
  <head>
    <meta charset="UTF-8" />
    <title>quarn dashboard</title>
    <style>body { font-family: sans-serif; margin: 0; } main { padding: 24px; }</style>
  </head>
  <body>
    <div id="root"><main data-page="baseline"><h1>Projects</h1><button type="button">Rescan</button></main></div>
  </body>
</html>
)HTML";

void serve(WebKitURISchemeRequest* request, gpointer) {
  quarn::gtk::trace_mark("request", webkit_uri_scheme_request_get_path(request));
  GBytes* bytes = g_bytes_new_static(kPage.data(), kPage.size());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(kPage.size()), "text/html");
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_STARTED) quarn::gtk::trace_mark("load-started");
  if (event == WEBKIT_LOAD_COMMITTED) quarn::gtk::trace_mark("load-committed");
  if (event == WEBKIT_LOAD_FINISHED) quarn::gtk::trace_mark("load-finished");
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--startup-trace") quarn::gtk::enable_startup_trace();
  quarn::gtk::choose_web_renderer();
  quarn::gtk::trace_mark("main");
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  quarn::gtk::trace_mark("gtk-initialised");

  const std::string data = std::string(g_get_user_data_dir()) + "/desktop-start-baseline";
  const std::string cache = std::string(g_get_user_cache_dir()) + "/desktop-start-baseline";
  GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  GObjectPtr<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(manager.get()));
  webkit_web_context_register_uri_scheme(context.get(), "quarn", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, "quarn");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "quarn");

  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  quarn::gtk::attach_startup_trace(content.get());
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager", content.get(), nullptr));
  if (!quarn::gtk::gpu_render_node_available())
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  quarn::gtk::trace_mark("web-view-created");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "desktop start baseline");
  gtk_window_set_default_size(GTK_WINDOW(window), 1000, 720);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  quarn::gtk::trace_mark("window-shown");

  webkit_web_view_load_uri(view, "quarn://app/");
  quarn::gtk::trace_mark("load-requested");
  gtk_main();
  return 0;
}
