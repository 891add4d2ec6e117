#pragma once
// The command bridge of the desktop window: the page's calls arrive through the script message
// handler "ipc" and go to the dispatcher (or, for "shell:" names, to the window's own facilities);
// answers and events go back as scripts evaluated in the page, always on the main thread.
#include <cstdint>
#include <string>
#include <vector>
#include <webkit2/webkit2.h>

#include "shell/bridge.h"
#include "hosts/desktop/window.h"

namespace quarn::gtk {

struct WebBridge {
  ShellContext* ctx = nullptr;
  DesktopWindow* window = nullptr;
  // Counts page loads; an answer for a call of an earlier page is dropped, since its id may name
  // a different call of the page now shown.
  uint64_t page_generation = 0;
  // The page starts loading while set-up still runs; calls that arrive before set-up has returned
  // wait here, in order, each with the page load it came from, until `start_serving`.
  struct HeldCall {
    std::string text;
    uint64_t page_generation = 0;
  };
  bool serving = false;
  std::vector<HeldCall> held_calls;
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
