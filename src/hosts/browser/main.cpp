// quarn-dashboard-host: the back end and the compiled-in interface over loopback HTTP, for
// end-to-end tests in a real browser and for interface development.
//
//   quarn-dashboard-host [--port N] [--test-hooks] [--model-hub URL] [--update-feed URL]
//                        [--update-pubkey KEY (with --test-hooks only)]
//
// Prints http://127.0.0.1:PORT/?token=TOKEN on standard output once set-up has succeeded, and
// nothing else there; the log goes to the log file.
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
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "hosts/browser/event_log.h"
#include "hosts/browser/host_server.h"
#include "setup.h"
#include "shell/command_line.h"
#include "shell/http_helper.h"
#include "shell/logging.h"
#include "shell/restart.h"
#include "shell/runtime.h"
#include "shell/served_files.h"
#include "shell/update/update.h"

namespace {

constexpr const char* kLogTarget = "quarn_host";

[[noreturn]] void usage(const std::string& problem) {
  std::fprintf(stderr,
               "quarn-dashboard-host: %s\nusage: quarn-dashboard-host [--port N] [--test-hooks] [--model-hub URL] "
               "[--update-feed URL] [--update-pubkey KEY]\n",
               problem.c_str());
  std::exit(2);
}

// The update feed and the key its packages are verified against. This host has no compiled-in
// configuration: without a key (given only to tests) nothing can be verified, so nothing is offered.
struct UpdateOptions {
  std::optional<std::string> feed_url;
  std::string pubkey;
};

quarn::Status keep(std::string& into, const std::string& value) {
  into = value;
  return quarn::ok_status();
}

quarn::http::HostOptions parse_options(int argc, char** argv, UpdateOptions& update) {
  quarn::http::HostOptions options;
  const quarn::CommandLineOption command_line[] = {
      {"--test-hooks", false,
       [&](const std::string&) {
         options.test_hooks = true;
         return quarn::ok_status();
       }},
      {"--port", true,
       [&](const std::string& value) -> quarn::Status {
         int port = -1;
         auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
         if (ec != std::errc() || end != value.data() + value.size() || port < 0 || port > 65535)
           return quarn::err("invalid port: " + value);
         options.port = port;
         return quarn::ok_status();
       }},
      {"--model-hub", true, [&](const std::string& value) { return keep(options.model_hub_url, value); }},
      {"--update-feed", true, [&](const std::string& value) { return keep(update.feed_url.emplace(), value); }},
      {"--update-pubkey", true, [&](const std::string& value) { return keep(update.pubkey, value); }},
  };
  if (auto read = quarn::read_command_line(argc, argv, command_line); !read) usage(read.error());
  // A key from the command line would let anyone who starts the host choose what it installs:
  // only a test run may bring its own.
  if (!update.pubkey.empty() && !options.test_hooks) usage("--update-pubkey is only accepted with --test-hooks");
  return options;
}

// Everything the host's threads reach. Never destroyed: the process ends by _Exit on every way
// out, after an exception too, while pool threads may still run.
struct Host {
  // First, so that it outlives everything that posts to it.
  asio::io_context main_loop;
  asio::executor_work_guard<asio::io_context::executor_type> keep_running = asio::make_work_guard(main_loop);
  quarn::http::EventLog events;
  quarn::ShellContext ctx;
  std::optional<quarn::http::HostServer> server;
  std::thread http_thread;
};

[[noreturn]] void run_host(int argc, char** argv) {
  quarn::remember_command_line(argc, argv);
  quarn::configure_process_runtime();
  UpdateOptions update;
  quarn::http::HostOptions options = parse_options(argc, argv, update);
  if (sodium_init() < 0) quarn::startup_failure("libsodium failed to initialise");

  static auto* host = std::make_unique<Host>().release();
  quarn::ShellContext& ctx = host->ctx;
  ctx.post_main = [](std::function<void()> fn) { asio::post(host->main_loop, std::move(fn)); };
  ctx.emit = [](const std::string& event, const std::string& payload_json) {
    host->events.publish(event, payload_json);
  };

  auto paths = quarn::resolve_app_paths();
  if (!paths) quarn::startup_failure("app data dir is resolvable: " + paths.error());
  ctx.paths = *paths;
  ctx.model_hub_url = options.model_hub_url;
  ctx.registry.manage(std::make_shared<quarn::UpdateService>(
      quarn::update_settings_for(quarn::UpdaterConfig{{}, update.pubkey}, update.feed_url)));

  // Standard output carries the address line and nothing else: a launcher may read that one line
  // and never read the pipe again. The log goes to the log file only.
  quarn::log::set_stdout(false);
  quarn::log::open_file(ctx.paths.log_dir, quarn::kLogFileName);

  options.find_file = quarn::find_served_file;
  options.page_policy = quarn::page_content_security_policy();
  quarn::http::HostServer& server = host->server.emplace(ctx, host->events, options);
  auto port = server.bind();
  if (!port) quarn::startup_failure(port.error());

  // The address is printed only once set-up has succeeded: a launcher that waits for it never
  // connects to a host that is about to end.
  quarn::setup_app(ctx);
  quarn::keep_freed_memory_for_reuse();
  std::printf("%s\n", server.start_url().c_str());
  std::fflush(stdout);

  asio::signal_set stop_signals(host->main_loop, SIGINT, SIGTERM);
  stop_signals.async_wait([&server](const std::error_code& ec, int signal) {
    if (ec) return;
    quarn::log::info(kLogTarget, std::string("stopping on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
    server.stop();
    host->keep_running.reset();
    host->main_loop.stop();
  });

  quarn::log::info(kLogTarget, "listening on 127.0.0.1:" + std::to_string(*port));
  host->http_thread = std::thread([&server] { server.serve(); });
  host->main_loop.run();
  server.stop();
  host->http_thread.join();
  // The sidecars end with the host; every change is already on disk, and running tasks are not
  // waited for.
  quarn::shutdown_app(ctx);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (auto helper = quarn::run_http_helper_if_asked(argc, argv)) return *helper;
  // An exception left to escape would end the host through std::terminate, unlogged; it is
  // reported as a failed start is instead: in the log and on standard error, with exit status 1.
  try {
    run_host(argc, argv);
  } catch (const std::exception& e) {
    quarn::startup_failure(std::string("quarn-dashboard-host stopped on an unexpected error: ") + e.what());
  } catch (...) {
    quarn::startup_failure("quarn-dashboard-host stopped on an unexpected error");
  }
}
