#pragma once
// The command bridge of the desktop window: the page's calls arrive through the script message
// handler "ipc" and go to the dispatcher (or, for "shell:" names, to the window's own facilities);
// answers and events go back through the page's `window.__quarnBridge.deliver`, always on the
// main thread (see page_outbox.h for how they travel).
#include <webkit2/webkit2.h>
#include <string>

#include "hosts/desktop/call_gate.h"
#include "hosts/desktop/page_outbox.h"
#include "hosts/desktop/window.h"
#include "shell/bridge.h"

namespace quarn::gtk {

class WebBridge {
 public:
  WebBridge();
  WebBridge(const WebBridge&) = delete;
  WebBridge& operator=(const WebBridge&) = delete;

  ShellContext* ctx = nullptr;
  DesktopWindow* window = nullptr;
  // The page starts loading while set-up still runs; its calls wait here until `start_serving`.
  CallGate calls;
  PageOutbox outbox;
};

// Connects the bridge to the web view of `bridge.window` and registers the "ipc" handler. Logs
// "page loaded" when a page has finished loading. `bridge` must outlive the view.
void attach_web_bridge(WebBridge& bridge, WebKitUserContentManager* content);

// Marks set-up as done: the calls held so far are dispatched in the order they came, later ones at
// once. Main thread only.
void start_serving(WebBridge& bridge);

// Delivers an event to the page. Main thread only.
void send_event(WebBridge& bridge, const std::string& name, const std::string& payload_json);

}  // namespace quarn::gtk
