/*
 * Wires the test hooks into a content manager. Each message posted to "testReport" is written to
 * standard error as one "test-report" line, and DIR/page.js, when it opens, is added as a
 * top-frame script at document start.
 */
#include "hosts/desktop/test_hooks.h"

#include <jsc/jsc.h>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace quarn::gtk {

namespace {

void on_test_report(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // Unlike the trace handler, this does not check for a string: any value is reported in its
  // string form.
  char* text = jsc_value_to_string(value);
  std::string line = std::string("test-report ") + (text ? text : "") + "\n";
  g_free(text);
  std::fwrite(line.data(), 1, line.size(), stderr);  // standard error is unbuffered
}

}  // namespace

// The handler is registered before the script file is read, so reports still work when page.js is
// absent.
void attach_test_hooks(WebKitUserContentManager* content, const std::filesystem::path& dir) {
  g_signal_connect(content, "script-message-received::testReport", G_CALLBACK(on_test_report), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "testReport");
  std::ifstream in(dir / "page.js", std::ios::binary);
  // A missing page.js is not an error, and only the script is skipped.
  if (!in) return;
  std::ostringstream source;
  source << in.rdbuf();
  WebKitUserScript* script = webkit_user_script_new(source.str().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace quarn::gtk
