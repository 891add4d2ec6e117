#include "hosts/desktop/startup_trace.h"

#include <jsc/jsc.h>
#include <cstdio>
#include <ctime>
#include <string>

namespace quarn::gtk {

namespace {

bool enabled = false;

// Runs in the page at document start. It posts a mark when the document starts and when its
// DOMContentLoaded fires; after the frame in which the root element first has content; and after
// the frame in which a page element ([data-page]) first holds something to act on (a link, a
// button, a field), i.e. the first page the user can use, followed by the document's navigation,
// resource and paint timings and its marks (the interface marks the steps of its own start).
// Marks are posted as JSON text: {"mark", "at" (performance.now() when it happened), "detail"}.
constexpr const char* kPageScript = R"JS((function () {
  var post = function (mark, detail, at) {
    try {
      window.webkit.messageHandlers.trace.postMessage(JSON.stringify(
        { mark: mark, at: at === undefined ? performance.now() : at, detail: detail === undefined ? null : detail }));
    } catch (e) {}
  };
  // The mark carries the time of the frame that shows the change (taken just before it is drawn),
  // and is posted after it, so that work queued behind the frame does not delay the time.
  var afterFrame = function (mark, then) {
    requestAnimationFrame(function () {
      var at = performance.now();
      setTimeout(function () {
        post(mark, null, at);
        if (then) then();
      }, 0);
    });
  };
  var timeline = function () {
    var entries = performance.getEntriesByType("navigation")
      .concat(performance.getEntriesByType("resource"), performance.getEntriesByType("paint"),
        performance.getEntriesByType("mark"));
    post("page:timeline", entries.map(function (e) {
      var end = e.responseEnd || e.startTime + e.duration;
      return { name: e.name, type: e.entryType, start: Math.round(e.startTime * 10) / 10, end: Math.round(end * 10) / 10 };
    }));
  };
  post("page:document-start");
  document.addEventListener("DOMContentLoaded", function () { post("page:dom-content-loaded"); });
  var rendered = false;
  var observer = new MutationObserver(function () {
    var root = document.getElementById("root");
    if (!rendered && root && root.firstChild) {
      rendered = true;
      afterFrame("page:first-render-painted");
    }
    var page = document.querySelector("[data-page]");
    if (page && page.querySelector("a, button, input, textarea")) {
      observer.disconnect();
      afterFrame("page:content-painted", timeline);
    }
  });
  observer.observe(document, { childList: true, subtree: true });
})();)JS";

void on_trace_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  trace_mark("page", text ? text : "");
  g_free(text);
}

}  // namespace

void enable_startup_trace() { enabled = true; }

bool startup_trace_enabled() { return enabled; }

void trace_mark(std::string_view mark, std::string_view detail) {
  if (!enabled) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long micros = static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
  std::string line = "startup-trace " + std::to_string(micros) + " " + std::string(mark);
  if (!detail.empty()) line += " " + std::string(detail);
  line += "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);  // standard error is unbuffered
}

void attach_startup_trace(WebKitUserContentManager* content) {
  if (!enabled) return;
  g_signal_connect(content, "script-message-received::trace", G_CALLBACK(on_trace_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "trace");
  WebKitUserScript* script = webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace quarn::gtk
