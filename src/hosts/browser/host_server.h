#pragma once
// The browser host's routes on 127.0.0.1: the compiled-in interface, POST /ipc, GET /events and
// (with test hooks) POST /test/picker. Requests are checked on the server's thread; calls run on
// the main thread through ctx.post_main, and their answers are sent when they arrive, without a
// thread waiting for them.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "hosts/browser/event_log.h"
#include "hosts/browser/http_server.h"
#include "hosts/browser/picker_queue.h"
#include "shell/bridge.h"
#include "shell/served_files.h"
#include "util/result.h"

namespace quarn::http {

struct HostOptions {
  int port = 0;  // 0: any free port
  bool test_hooks = false;
  std::string model_hub_url;  // empty: the built-in model hub
  // The interface's files and the policy sent with its page.
  std::function<std::optional<ServedFile>(std::string_view path)> find_file;
  std::string page_policy;
  ServerLimits limits;
};

class HostServer {
 public:
  HostServer(ShellContext& ctx, EventLog& events, HostOptions options);
  ~HostServer();
  HostServer(const HostServer&) = delete;
  HostServer& operator=(const HostServer&) = delete;

  // Binds 127.0.0.1 and makes the session token; gives the port.
  Result<int> bind();
  // The address a browser opens first: http://127.0.0.1:PORT/?token=TOKEN
  std::string start_url() const;
  const std::string& token() const;
  // Serves until stop(); blocks.
  void serve();
  // Ends serving; calls still running answer into the void.
  void stop();
  size_t open_connections() const;
  size_t unproven_connections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarn::http
