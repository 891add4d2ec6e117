// The desktop application: the GTK window with the web view, the served interface, the command
// bridge and the back end's set-up.
//
//   quarn-dashboard [--model-hub URL] [--update-feed URL] [--startup-trace] [--test-hooks DIR]
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "hosts/desktop/app_origin.h"
#include "hosts/desktop/file_cache.h"
#include "hosts/desktop/first_draw.h"
#include "hosts/desktop/gobject_ptr.h"
#include "hosts/desktop/main_thread.h"
#include "hosts/desktop/render_policy.h"
#include "hosts/desktop/scheme.h"
#include "hosts/desktop/startup_trace.h"
#include "hosts/desktop/test_hooks.h"
#include "hosts/desktop/web_bridge.h"
#include "hosts/desktop/window.h"
#include "setup.h"
#include "shell/app_paths.h"
#include "shell/command_line.h"
#include "shell/config.h"
#include "shell/http_helper.h"
#include "shell/logging.h"
#include "shell/restart.h"
#include "shell/runtime.h"
#include "shell/update/update.h"

namespace quarn::gtk {

namespace {

constexpr const char* kLogTarget = "app_lib::shell";

struct RunOptions {
  std::string model_hub_url;                        // empty: the built-in model hub
  std::optional<std::string> update_feed_url;       // replaces the compiled-in update feed
  std::optional<std::filesystem::path> test_hooks;  // the directory of the test hooks (test_hooks.h)
};

// The deployment's choices, fixed by the build (see gtk.cmake).
DeploymentSettings compiled_deployment() { return DeploymentSettings{QUARN_UPDATE_HOST, QUARN_UPDATE_PUBKEY}; }

// Everything the running application holds; it lives until the process ends.
struct Desktop {
  std::shared_ptr<AppConfig> config;
  ShellContext ctx;
  std::unique_ptr<DesktopWindow> window;
  WebBridge bridge;
  std::thread setup_thread;
};

GObjectPtr<WebKitWebContext> make_web_context(const AppPaths& paths, SchemeRoutes routes) {
  const std::string data = (paths.data_dir / "webview").string();
  const std::string cache = (std::filesystem::path(g_get_user_cache_dir()) / kAppIdentifier / "webview").string();
  GObjectPtr<WebKitWebsiteDataManager> data_manager(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  GObjectPtr<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(data_manager.get()));
  register_app_scheme(context.get(), std::move(routes));
  return context;
}

WebKitWebView* make_web_view(WebKitWebContext* context, WebKitUserContentManager* content) {
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  if (!gpu_render_node_available())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return view;
}

// Set-up runs on a thread of its own while the page loads: the main thread meanwhile serves the
// page's files and runs its start, and the page's calls wait in the bridge until set-up has
// returned (nothing but a call reaches the shared objects that set-up registers). Its end is
// posted to the main loop.
void start_set_up(Desktop& desktop) {
  trace_mark("set-up-start");
  desktop.setup_thread = std::thread([&desktop] {
    setup_app(desktop.ctx);
    trace_mark("set-up-done");
    post_to_main([&desktop] {
      desktop.setup_thread.join();
      start_serving(desktop.bridge);
    });
  });
}

void on_window_destroyed(GtkWidget*, gpointer) { gtk_main_quit(); }

// Starts the application and runs its main loop; the process ends when the window closes.
[[noreturn]] void run(const RunOptions& options) {
  std::signal(SIGPIPE, SIG_IGN);
  choose_web_renderer();

  auto paths = resolve_app_paths();
  if (!paths) startup_failure("app data dir is resolvable: " + paths.error());
  log::open_file(paths->log_dir, kLogFileName);

  // Never destroyed: the process ends by _exit while pool threads may still run.
  static auto* desktop = std::make_unique<Desktop>().release();
  int config_exit_status = 0;
  auto config = load_config_on_config_thread(compiled_deployment(), config_exit_status);
  if (!config) startup_failure(config.error(), config_exit_status);
  trace_mark("config-built");
  desktop->config = std::make_shared<AppConfig>(std::move(config).value());
  desktop->ctx.paths = *paths;
  desktop->ctx.model_hub_url = options.model_hub_url;
  desktop->ctx.background_start = std::make_shared<StartSignal>();
  // For the back end's own use of the configuration (the update feed and its key).
  desktop->ctx.registry.manage<AppConfig>(desktop->config);
  desktop->ctx.registry.manage(
      std::make_shared<UpdateService>(update_settings_for(desktop->config->updater, options.update_feed_url)));
  desktop->ctx.post_main = [](std::function<void()> fn) { post_to_main(std::move(fn)); };
  desktop->ctx.emit = [](const std::string& event, const std::string& payload) {
    post_to_main([event, payload] { send_event(desktop->bridge, event, payload); });
  };

  if (!gtk_init_check(nullptr, nullptr)) {
    startup_failure("failed to initialise GTK: no display could be opened");
  }
  trace_mark("gtk-initialised");
  g_set_prgname("quarn-dashboard");
  g_set_application_name(desktop->config->identity.product_name.c_str());

  const WindowConfig* main_config = find_window(*desktop->config, "main");
  if (!main_config) startup_failure("the configuration has no window \"main\"");

  // The web view's profile lives in the application-data directory, which set-up creates; it must
  // exist before the web context opens its storage there.
  std::error_code ec;
  std::filesystem::create_directories(paths->data_dir, ec);

  SchemeRoutes routes;
  routes.take_answer = [](std::string_view token) { return desktop->bridge.outbox.take_answer(token); };
  if (options.test_hooks) routes.test_files = *options.test_hooks;
  auto context = make_web_context(*paths, std::move(routes));
  trace_mark("web-context-created");
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  attach_startup_trace(content.get());
  // Set-up's background work waits for the page's first frame: begun beside the web view's start
  // or its first render, it slowed both (its reads and allocations compete with the web process).
  give_after_first_draw(content.get(), desktop->ctx.background_start.get());
  if (options.test_hooks) attach_test_hooks(content.get(), *options.test_hooks);
  WebKitWebView* view = make_web_view(context.get(), content.get());
  trace_mark("web-view-created");

  desktop->window = create_desktop_window(*main_config, view, paths->data_dir);
  desktop->bridge.ctx = &desktop->ctx;
  desktop->bridge.window = desktop->window.get();
  attach_web_bridge(desktop->bridge, content.get());

  desktop->window->on_focus_changed = [](bool focused) {
    desktop->ctx.emit("shell://focus", focused ? "true" : "false");
  };
  g_signal_connect(desktop->window->window, "destroy", G_CALLBACK(on_window_destroyed), nullptr);
  trace_mark("window-shown");

  webkit_web_view_load_uri(view, kStartPage);
  trace_mark("load-requested");
  // The served files are decompressed, and set-up begins, once the page's load (and its web
  // process) is under way: its first request comes hundreds of milliseconds later. Begun before
  // GTK starts, their threads were measured to slow GTK's and WebKit's own start on the main
  // thread by more than they saved.
  start_decompressing_served_files();
  start_set_up(*desktop);
  gtk_main();

  // The window is gone; running tasks are not waited for.
  log::debug(kLogTarget, "window closed; exiting");
  shutdown_app(desktop->ctx);
  // The log's last lines, unless standard output is not being read.
  (void)log::flush_stdout(std::chrono::milliseconds(200));
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(0);
}

}  // namespace

}  // namespace quarn::gtk

namespace {

constexpr const char* kUsage =
    "usage: quarn-dashboard [--model-hub URL] [--update-feed URL] [--startup-trace] [--test-hooks DIR]";

quarn::Status keep(std::string& into, const std::string& value) {
  into = value;
  return quarn::ok_status();
}

}  // namespace

int main(int argc, char** argv) {
  if (auto helper = quarn::run_http_helper_if_asked(argc, argv)) return *helper;
  quarn::remember_command_line(argc, argv);
  quarn::configure_process_runtime();
  quarn::gtk::RunOptions options;
  const quarn::CommandLineOption command_line[] = {
      {"--model-hub", true, [&](const std::string& value) { return keep(options.model_hub_url, value); }},
      {"--update-feed", true, [&](const std::string& value) { return keep(options.update_feed_url.emplace(), value); }},
      {"--test-hooks", true,
       [&](const std::string& value) {
         options.test_hooks = value;
         return quarn::ok_status();
       }},
      {"--startup-trace", false,
       [](const std::string&) {
         quarn::gtk::enable_startup_trace();
         return quarn::ok_status();
       }},
  };
  if (auto read = quarn::read_command_line(argc, argv, command_line); !read) {
    std::fprintf(stderr, "quarn-dashboard: %s\n%s\n", read.error().c_str(), kUsage);
    return 2;
  }
  quarn::gtk::trace_mark("main");
  quarn::gtk::run(options);
}
