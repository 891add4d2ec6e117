// quarn-dashboard-host: the back end and the compiled-in interface over loopback HTTP, for
// end-to-end tests in a real browser and for interface development.
//
//   quarn-dashboard-host [--port N] [--test-hooks] [--model-hub URL]
//
// Prints http://127.0.0.1:PORT/?token=TOKEN as the first line on standard output.
#include <sodium.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/signal_set.hpp>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "lib.h"
#include "hosts/browser/access.h"
#include "hosts/browser/event_broadcaster.h"
#include "hosts/browser/server/host_server.h"
#include "shell/logging.h"

namespace {

constexpr const char* kLogTarget = "quarn_host";

[[noreturn]] void usage(const std::string& problem) {
  std::fprintf(stderr, "quarn-dashboard-host: %s\nusage: quarn-dashboard-host [--port N] [--test-hooks] [--model-hub URL]\n",
               problem.c_str());
  std::exit(2);
}

quarn::http::HostOptions parse_options(int argc, char** argv) {
  quarn::http::HostOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--test-hooks") {
      options.test_hooks = true;
    } else if (arg == "--port" || arg.rfind("--port=", 0) == 0) {
      std::string value;
      if (arg == "--port") {
        if (i + 1 >= argc) usage("--port needs a value");
        value = argv[++i];
      } else {
        value = arg.substr(7);
      }
      int port = -1;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
      if (ec != std::errc() || end != value.data() + value.size() || port < 0 || port > 65535)
        usage("invalid port: " + value);
      options.port = port;
    } else if (arg == "--model-hub") {
      if (i + 1 >= argc) usage("--model-hub needs a value");
      options.model_hub_url = argv[++i];
    } else {
      usage("unknown argument: " + arg);
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const quarn::http::HostOptions options = parse_options(argc, argv);
  if (sodium_init() < 0) quarn::startup_failure("libsodium failed to initialise");

  // Declared first so that it outlives everything that posts to it.
  asio::io_context main_loop;
  auto keep_running = asio::make_work_guard(main_loop);
  quarn::http::EventBroadcaster events;

  quarn::ShellContext ctx;
  ctx.post_main = [&main_loop](std::function<void()> fn) { asio::post(main_loop, std::move(fn)); };
  ctx.emit = [&events](const std::string& event, const std::string& payload_json) {
    events.publish(quarn::http::sse_frame(event, payload_json));
  };

  auto paths = quarn::resolve_app_paths();
  if (!paths) quarn::startup_failure("app data dir is resolvable: " + paths.error());
  ctx.paths = *paths;
  ctx.model_hub_url = options.model_hub_url;

  // Nothing may reach standard output before the address line.
  quarn::log::set_stdout(false);
  quarn::log::open_file(ctx.paths.log_dir, quarn::kLogFileName);

  quarn::http::HostServer server(ctx, events, options);
  auto port = server.bind();
  if (!port) quarn::startup_failure(port.error());
  std::printf("%s\n", server.start_url().c_str());
  std::fflush(stdout);
  quarn::log::set_stdout(true);

  quarn::setup_app(ctx);

  asio::signal_set stop_signals(main_loop, SIGINT, SIGTERM);
  stop_signals.async_wait([&](const std::error_code& ec, int signal) {
    if (ec) return;
    quarn::log::info(kLogTarget, std::string("stopping on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
    server.stop();
    keep_running.reset();
    main_loop.stop();
  });

  quarn::log::info(kLogTarget, "listening on 127.0.0.1:" + std::to_string(*port));
  std::thread http_thread([&server] { server.serve(); });
  main_loop.run();
  server.stop();
  // Every change is already on disk. Idle keep-alive connections would hold the server's threads
  // for seconds, and running tasks are not waited for, so the process ends here.
  http_thread.detach();
  std::fflush(stdout);
  std::_Exit(0);
}
