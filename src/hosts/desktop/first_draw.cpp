#include "hosts/desktop/first_draw.h"

#include "hosts/desktop/startup_trace.h"

namespace quarn::gtk {

namespace {

constexpr const char* kHandler = "firstDraw";

// Posts once, after the frame in which the root element first has content (a task queued from an
// animation frame runs once that frame is out).
constexpr const char* kPageScript = R"JS((function () {
  var observer = new MutationObserver(function () {
    var root = document.getElementById("root");
    if (!root || !root.firstChild) return;
    observer.disconnect();
    requestAnimationFrame(function () {
      setTimeout(function () {
        try { window.webkit.messageHandlers.firstDraw.postMessage(""); } catch (e) {}
      }, 0);
    });
  });
  observer.observe(document, { childList: true, subtree: true });
})();)JS";

void on_first_draw(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer signal) {
  trace_mark("first-draw");
  static_cast<StartSignal*>(signal)->give();
}

}  // namespace

void give_after_first_draw(WebKitUserContentManager* content, StartSignal* signal) {
  g_signal_connect(content, "script-message-received::firstDraw", G_CALLBACK(on_first_draw), signal);
  webkit_user_content_manager_register_script_message_handler(content, kHandler);
  WebKitUserScript* script = webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace quarn::gtk
