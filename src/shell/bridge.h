#pragma once
// What the back end needs from the host it runs in (the desktop window or the browser host): the
// registry of shared objects, the runtime, a queue to the main thread, event emission and paths.
// Calls from the interface arrive as `Call`s; each is answered exactly once through `resolve`,
// always on the main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/app_paths.h"
#include "shell/registry.h"
#include "shell/runtime.h"
#include "util/json.h"
#include "util/start_signal.h"

namespace quarn {

struct Answer {
  bool ok = false;
  // JSON text: the result on success, the error value (a JSON string) on failure.
  std::string json;
};

struct Call {
  std::string name;
  // The argument object as sent; nothing when the call carried bytes that are not JSON.
  std::optional<json> args;
  std::function<void(Answer)> resolve;
};

struct ShellContext {
  Registry registry;
  Runtime runtime;
  AppPaths paths;
  // Where the embedding model is downloaded from; empty: the built-in model hub. Tests point it at
  // a local address so that nothing leaves the machine.
  std::string model_hub_url;
  // Queues `fn` to run on the main thread (the thread that dispatches calls).
  std::function<void(std::function<void()>)> post_main;
  // Sends an event to the interface: its name and its payload as JSON text.
  std::function<void(const std::string& event, const std::string& payload_json)> emit;
  // What set-up's background work (the embedding index's read, the model's warm-up) waits for
  // before it starts, given by the host once its window's page is under way; none: it starts at
  // once.
  std::shared_ptr<StartSignal> background_start;
};

}  // namespace quarn
