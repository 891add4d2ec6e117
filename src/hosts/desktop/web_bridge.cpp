#include "hosts/desktop/web_bridge.h"

#include <jsc/jsc.h>
#include <optional>

#include "lib.h"
#include "hosts/desktop/app_origin.h"
#include "hosts/desktop/bridge_script.h"
#include "hosts/desktop/folder_picker.h"
#include "hosts/desktop/main_thread.h"
#include "hosts/desktop/startup_trace.h"
#include "shell/logging.h"
#include "shell/restart.h"
#include "shell/update/update.h"

namespace quarn::gtk {

namespace {

constexpr const char* kLogTarget = "app_lib::shell";
constexpr const char* kShellPrefix = "shell:";

void evaluate(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// The resolver of one call: settles the page's promise with the answer, unless the page has been
// replaced since the call was made.
std::function<void(Answer)> resolver_for_generation(WebBridge& bridge, int64_t id, uint64_t generation,
                                                    std::string cmd) {
  return [&bridge, id, generation, cmd = std::move(cmd)](Answer answer) {
    // The dispatcher answers on the main thread; an answer from anywhere else is moved there, since
    // the web view may only be touched from it.
    if (!g_main_context_is_owner(g_main_context_default())) {
      post_to_main([&bridge, id, generation, cmd, answer = std::move(answer)]() mutable {
        resolver_for_generation(bridge, id, generation, cmd)(std::move(answer));
      });
      return;
    }
    if (bridge.page_generation != generation) {
      log::debug(kLogTarget, "call " + cmd + " answered after its page was left; dropped");
      return;
    }
    auto script = settle_script(id, answer.ok, answer.json);
    if (!script) {
      log::error(kLogTarget, "call " + cmd + ": " + script.error());
      script = settle_script(id, false, error_answer("internal error: " + script.error()).json);
    }
    evaluate(bridge.window->view, *script);
    if (startup_trace_enabled()) trace_mark("call-answered", cmd + " " + std::to_string(script->size()) + "B");
    log::debug(kLogTarget, "call " + cmd + (answer.ok ? " answered" : " rejected"));
  };
}

std::optional<std::string> default_path_arg(const json& args) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find("defaultPath");
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void run_shell_call(WebBridge& bridge, const IpcMessage& message, std::function<void(Answer)> resolve) {
  const std::string name = message.cmd.substr(std::char_traits<char>::length(kShellPrefix));
  if (name == "pick_folder") {
    pick_folder(bridge.window->window, default_path_arg(message.args),
                [resolve = std::move(resolve)](std::optional<std::string> chosen) {
                  resolve(ok_answer(chosen ? dump_compact(json(*chosen)) : "null"));
                });
  } else if (name == "restart") {
    log::info(kLogTarget, "restarting");
    auto restarted = restart_process();  // returns only when the restart failed
    log::warn(kLogTarget, restarted.error());
    resolve(error_answer(restarted.error()));
  } else if (run_update_call(*bridge.ctx, message.cmd, resolve)) {
  } else if (name == "start_dragging") {
    start_dragging(*bridge.window);
    resolve(ok_answer("null"));
  } else {
    resolve(error_answer(command_not_found_text(message.cmd)));
  }
}

void handle_call(WebBridge& bridge, const std::string& text, uint64_t generation) {
  auto message = parse_ipc_message(text);
  if (!message) {
    // The call is answered with the fault whenever the text names its id; the page's promise
    // would otherwise wait for ever.
    auto id = ipc_message_id(text);
    log::warn(kLogTarget, message.error() + (id ? "; answered with an error" : "; no id to answer"));
    if (id)
      resolver_for_generation(bridge, *id, generation, "(unreadable)")(
          error_answer("invalid ipc message: " + message.error()));
    return;
  }
  trace_mark("call-received", message->cmd);
  auto resolve = resolver_for_generation(bridge, message->id, generation, message->cmd);
  if (message->cmd.rfind(kShellPrefix, 0) == 0) {
    run_shell_call(bridge, *message, std::move(resolve));
    return;
  }
  Call call{message->cmd, std::optional<json>(message->args), resolve};
  if (!dispatcher().dispatch(*bridge.ctx, std::move(call))) resolve(error_answer(command_not_found_text(message->cmd)));
}

void on_ipc_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto& bridge = *static_cast<WebBridge*>(data);
  // Calls are only taken from the app's own page; navigation elsewhere is refused, and this keeps
  // it so should a foreign page ever be shown.
  const char* page = webkit_web_view_get_uri(bridge.window->view);
  if (!page || !navigation_allowed(page)) {
    log::warn(kLogTarget, "ipc message from a page outside the app's origin ignored");
    return;
  }
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) {
    log::warn(kLogTarget, "ipc message is not a string; ignored");
    return;
  }
  char* raw = jsc_value_to_string(value);
  std::string text = raw ? raw : "";
  g_free(raw);
  if (!bridge.serving) {
    bridge.held_calls.push_back({std::move(text), bridge.page_generation});
    return;
  }
  handle_call(bridge, text, bridge.page_generation);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& bridge = *static_cast<WebBridge*>(data);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
    case WEBKIT_LOAD_COMMITTED:
      trace_mark(event == WEBKIT_LOAD_STARTED ? "load-started" : "load-committed");
      ++bridge.page_generation;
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
  return FALSE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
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
  return FALSE;
}

}  // namespace

void attach_web_bridge(WebBridge& bridge, WebKitUserContentManager* content) {
  WebKitWebView* view = bridge.window->view;
  g_signal_connect(content, "script-message-received::ipc", G_CALLBACK(on_ipc_message), &bridge);
  webkit_user_content_manager_register_script_message_handler(content, "ipc");
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &bridge);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &bridge);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &bridge);
}

void start_serving(WebBridge& bridge) {
  bridge.serving = true;
  auto held = std::move(bridge.held_calls);
  bridge.held_calls.clear();
  for (const auto& call : held) handle_call(bridge, call.text, call.page_generation);
}

void send_event(WebBridge& bridge, const std::string& name, const std::string& payload_json) {
  auto script = event_script(name, payload_json);
  if (!script) {
    log::error(kLogTarget, "event " + name + ": " + script.error());
    return;
  }
  evaluate(bridge.window->view, *script);
}

}  // namespace quarn::gtk
