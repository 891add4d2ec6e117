/*
 * Connects the web view to the host. Script messages to "ipc" reach on_ipc_message, which passes
 * each text and the current page number to bridge.calls. calls calls back into handle_call, which
 * parses the call and runs it through run_host_call with a resolver bound to that page. Answers
 * and events go through bridge.outbox, whose hooks evaluate scripts in the view and schedule
 * flushes on the main loop. Load signals bump the outbox's page, so late answers are dropped, and
 * decide-policy keeps the view on the app's origin. The signal handlers and closures hold the
 * bridge by reference, so it must outlive the view and every pending call.
 */
#include "hosts/desktop/web_bridge.h"

#include <jsc/jsc.h>
#include <optional>

#include "hosts/desktop/app_origin.h"
#include "hosts/desktop/bridge_script.h"
#include "hosts/desktop/folder_picker.h"
#include "hosts/desktop/main_thread.h"
#include "hosts/desktop/startup_trace.h"
#include "setup.h"
#include "shell/logging.h"
#include "shell/restart.h"

namespace quarn::gtk {

namespace {

constexpr const char* kLogTarget = "app_lib::shell";

// The script's length is passed, so it needs no terminating NUL; there is no callback, and the
// result is ignored.
void evaluate(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// Returning G_SOURCE_REMOVE makes each schedule_flush produce exactly one flush_due().
gboolean flush_outbox(gpointer data) {
  static_cast<WebBridge*>(data)->outbox.flush_due();
  return G_SOURCE_REMOVE;
}

// The resolver of one call: hands the answer to the page, unless the page has been replaced since
// the call was made.
std::function<void(Answer)> resolver_for_page(WebBridge& bridge, int64_t id, uint64_t page, std::string cmd) {
  // The page number is the one read when the call arrived, so an answer that comes after a load
  // began is dropped by the outbox.
  return [&bridge, id, page, cmd = std::move(cmd)](Answer answer) {
    // The dispatcher answers on the main thread; an answer from anywhere else is moved there, since
    // the web view may only be touched from it.
    if (!g_main_context_is_owner(g_main_context_default())) {
      // Reposts this same resolver to the main loop, where it passes the owner test and carries
      // on; the answer is moved into the closure.
      post_to_main([&bridge, id, page, cmd, answer = std::move(answer)]() mutable {
        resolver_for_page(bridge, id, page, cmd)(std::move(answer));
      });
      return;
    }
    // These values are read before answer.json is moved into the outbox.
    const bool ok = answer.ok;
    const size_t bytes = answer.json.size();
    std::string error;
    auto outcome = bridge.outbox.answer(page, id, ok, std::move(answer.json), &error);
    if (outcome == PageOutbox::Outcome::PageLeft) {
      log::debug(kLogTarget, "call " + cmd + " answered after its page was left; dropped");
      return;
    }
    if (outcome == PageOutbox::Outcome::Refused) {
      log::error(kLogTarget, "call " + cmd + ": " + error);
      // A refused answer is replaced by an error answer to the same id, so the page's promise
      // still settles.
      bridge.outbox.answer(page, id, false, error_answer("internal error: " + error).json);
    }
    // An answer of 300000 bytes is at least 262144, so it is marked as "<cmd> 300000B fetched".
    if (startup_trace_enabled())
      trace_mark("call-answered",
                 cmd + " " + std::to_string(bytes) + "B" + (outcome == PageOutbox::Outcome::Fetched ? " fetched" : ""));
    log::debug(kLogTarget, "call " + cmd + (ok ? " answered" : " rejected"));
  };
}

// A default path is taken only from an object whose "defaultPath" is a string; anything else gives
// no default.
std::optional<std::string> default_path_arg(const json& args) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find("defaultPath");
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The desktop's own facilities behind the "shell:" names.
HostFacilities facilities_of(WebBridge& bridge) {
  HostFacilities host;
  // The chosen folder is answered as a JSON string, for example "/tmp" becomes "\"/tmp\"", and a
  // cancelled pick is answered with null.
  host.pick_folder = [&bridge](Call call) {
    pick_folder(bridge.window->window, default_path_arg(call.args.value_or(json())),
                [resolve = std::move(call.resolve)](std::optional<std::string> chosen) {
                  resolve(ok_answer(chosen ? dump_compact(json(*chosen)) : "null"));
                });
  };
  // The call is answered only on the failure path, with the restart's error text.
  host.restart = [](Call call) {
    log::info(kLogTarget, "restarting");
    auto restarted = restart_process();  // returns only when the restart failed
    log::warn(kLogTarget, restarted.error());
    call.resolve(error_answer(restarted.error()));
  };
  // Dragging is started and the call is answered with null at once.
  host.start_dragging = [&bridge](Call call) {
    start_dragging(*bridge.window);
    call.resolve(ok_answer("null"));
  };
  return host;
}

void handle_call(WebBridge& bridge, const std::string& text, uint64_t page) {
  auto message = parse_ipc_message(text);
  if (!message) {
    // The call is answered with the fault whenever the text names its id; the page's promise
    // would otherwise wait for ever.
    auto id = ipc_message_id(text);
    log::warn(kLogTarget, message.error() + (id ? "; answered with an error" : "; no id to answer"));
    // A text with a readable id but a bad body gets an error answer. Without an id, the fault is
    // only logged.
    if (id)
      resolver_for_page(bridge, *id, page, "(unreadable)")(error_answer("invalid ipc message: " + message.error()));
    return;
  }
  trace_mark("call-received", message->cmd);
  auto resolve = resolver_for_page(bridge, message->id, page, message->cmd);
  // The facilities are built anew for each call, and each one holds the bridge by reference.
  run_host_call(*bridge.ctx, facilities_of(bridge), Call{message->cmd, std::optional<json>(message->args), resolve});
}

void on_ipc_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto& bridge = *static_cast<WebBridge*>(data);
  // Calls are only taken from the app's own page; navigation elsewhere is refused, and this keeps
  // it so should a foreign page ever be shown.
  const char* page = webkit_web_view_get_uri(bridge.window->view);
  // The check is made on the view's current URI when the message arrives.
  if (!page || !navigation_allowed(page)) {
    log::warn(kLogTarget, "ipc message from a page outside the app's origin ignored");
    return;
  }
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) {
    log::warn(kLogTarget, "ipc message is not a string; ignored");
    return;
  }
  // jsc_value_to_string returns a newly allocated copy, which is freed with g_free after being
  // copied into `text`.
  char* raw = jsc_value_to_string(value);
  std::string text = raw ? raw : "";
  g_free(raw);
  // The page number is taken at the moment of receipt; the resolver later compares it with the
  // outbox's page.
  bridge.calls.receive(std::move(text), bridge.outbox.page());
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& bridge = *static_cast<WebBridge*>(data);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
    case WEBKIT_LOAD_COMMITTED:
      trace_mark(event == WEBKIT_LOAD_STARTED ? "load-started" : "load-committed");
      // Both events bump the page, so one load bumps it twice. Either bump drops the queued items,
      // the held answers and every answer still due to calls made before it.
      bridge.outbox.page_changed();
      break;
    case WEBKIT_LOAD_FINISHED: {
      trace_mark("load-finished");
      const char* uri = webkit_web_view_get_uri(view);
      log::info(kLogTarget, std::string("page loaded: ") + (uri ? uri : ""));
      break;
    }
    default:
      break;
  }
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  log::warn(kLogTarget, std::string("page failed to load: ") + (uri ? uri : "") + ": " + (error ? error->message : ""));
  // FALSE lets WebKit run its default handling of the failure.
  return FALSE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Response decisions are left to WebKit's default handling.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  // The one window never opens another; inside it, only the app's own origin may be shown.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !uri || !navigation_allowed(uri)) {
    log::warn(kLogTarget, std::string("navigation refused: ") + (uri ? uri : ""));
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // FALSE leaves an allowed navigation to the default handling.
  return FALSE;
}

}  // namespace

// The bridge is passed as the user data of every handler, and nothing here disconnects them.
void attach_web_bridge(WebBridge& bridge, WebKitUserContentManager* content) {
  WebKitWebView* view = bridge.window->view;
  g_signal_connect(content, "script-message-received::ipc", G_CALLBACK(on_ipc_message), &bridge);
  webkit_user_content_manager_register_script_message_handler(content, "ipc");
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &bridge);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &bridge);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &bridge);
}

// calls hands each received text to handle_call. The outbox's hooks run scripts in this bridge's
// view and schedule flush_outbox on the main loop.
WebBridge::WebBridge()
    : calls([this](const std::string& text, uint64_t page) { handle_call(*this, text, page); }),
      outbox(PageOutbox::Hooks{
          [this](const std::string& script) { evaluate(window->view, script); },
          [this](std::chrono::milliseconds delay) {
            // The delay comes in milliseconds from the outbox, for example 11 ms. The bridge is
            // not owned by the source, so no destroy function is given.
            g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), flush_outbox, this, nullptr);
          },
      }) {}

void start_serving(WebBridge& bridge) { bridge.calls.start_serving(); }

// The outbox refuses only payloads that are not JSON; such an event is logged and dropped.
void send_event(WebBridge& bridge, const std::string& name, const std::string& payload_json) {
  if (!bridge.outbox.event(name, payload_json))
    log::error(kLogTarget, "event " + name + ": the payload is not JSON text");
}

}  // namespace quarn::gtk
