#pragma once
// The browser host's HTTP server on 127.0.0.1: the compiled-in interface, POST /ipc, GET /events
// and (with test hooks) POST /test/picker. Requests are checked on the server's threads; calls run
// on the main thread through ctx.post_main and the request waits for the answer.
#include <memory>
#include <string>

#include "shell/bridge.h"
#include "hosts/browser/event_broadcaster.h"
#include "hosts/browser/picker_queue.h"
#include "util/result.h"

namespace quarn::http {

struct HostOptions {
  int port = 0;  // 0: any free port
  bool test_hooks = false;
  std::string model_hub_url;  // empty: the built-in model hub
};

class HostServer {
 public:
  HostServer(ShellContext& ctx, EventBroadcaster& events, HostOptions options);
  ~HostServer();
  HostServer(const HostServer&) = delete;
  HostServer& operator=(const HostServer&) = delete;

  // Binds 127.0.0.1 and makes the session token; gives the port.
  Result<int> bind();
  // The address a browser opens first: http://127.0.0.1:PORT/?token=TOKEN
  std::string start_url() const;
  // Serves until stop(); blocks.
  void serve();
  // Ends serving, waking every request that waits for an answer or an event.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarn::http
