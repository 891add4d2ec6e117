/*
 * Answers each request of the app scheme. serve() first checks the origin, then routes by path to
 * held answers, test files or the compiled-in served-file table, and every route finishes the
 * request through respond(), respond_text() or refuse(). handle_request() wraps serve() with trace
 * marks when tracing is on. register_app_scheme() puts the routes on the heap and hands them to
 * WebKit, which passes them to every request and frees them with the scheme's destroy function.
 */
#include "hosts/desktop/scheme.h"

#include <cctype>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "hosts/desktop/app_origin.h"
#include "hosts/desktop/bridge_script.h"
#include "hosts/desktop/file_cache.h"
#include "hosts/desktop/gobject_ptr.h"
#include "hosts/desktop/startup_trace.h"
#include "shell/logging.h"
#include "shell/served_files.h"

namespace quarn::gtk {

namespace {

constexpr const char* kLogTarget = "app_lib::shell";

// Builds the response over a memory stream on `body` with its exact length, and sets the headers
// Content-Type, nosniff, optional no-store, and the page's content-security policy on every type
// beginning "text/html", such as "text/html; charset=utf-8".
void respond(WebKitURISchemeRequest* request, guint status, const char* reason, const std::string& mime_type,
             GBytes* body, bool no_store = false) {
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));  // shares the bytes
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body))));
  webkit_uri_scheme_response_set_status(response.get(), status, reason);
  webkit_uri_scheme_response_set_content_type(response.get(), mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime_type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  if (no_store) soup_message_headers_append(headers, "Cache-Control", "no-store");
  // rfind from position 0 is a prefix test.
  if (mime_type.rfind("text/html", 0) == 0)
    soup_message_headers_append(headers, "Content-Security-Policy", page_content_security_policy().c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void respond_text(WebKitURISchemeRequest* request, guint status, const char* reason, const char* text) {
  // Static bytes point at the text without copying it, so the text must outlive the response; the
  // callers here pass string literals.
  std::unique_ptr<GBytes, GBytesUnref> body(g_bytes_new_static(text, std::char_traits<char>::length(text)));
  respond(request, status, reason, "text/plain", body.get());
}

// Ends the request with a GLib error instead of an HTTP status.
void refuse(WebKitURISchemeRequest* request, const std::string& why) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, why.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// A body that owns its text, without copying it.
std::unique_ptr<GBytes, GBytesUnref> bytes_of(std::string text) {
  // The string is moved to the heap and the GBytes points into its buffer. The free function
  // deletes the string when the last reference is dropped, so the text lives as long as the
  // response stream needs it.
  auto owned = std::make_unique<std::string>(std::move(text));
  const void* data = owned->data();
  const size_t size = owned->size();
  return std::unique_ptr<GBytes, GBytesUnref>(g_bytes_new_with_free_func(
      data, size, [](gpointer p) { std::unique_ptr<std::string> done(static_cast<std::string*>(p)); },
      owned.release()));
}

// substr clamps to the text's length, so a text shorter than the prefix compares unequal.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

void serve_answer(WebKitURISchemeRequest* request, const SchemeRoutes& routes, std::string_view token) {
  // Without a take_answer hook, every token gets 404. take_answer hands a value out only once, so
  // a second fetch of the same token also gets 404.
  auto answer = routes.take_answer ? routes.take_answer(token) : std::nullopt;
  if (!answer) {
    respond_text(request, 404, "Not Found", "no such answer");
    return;
  }
  auto body = bytes_of(std::move(*answer));
  respond(request, 200, "OK", "application/json", body.get(), /*no_store=*/true);
}

// A plain file name: letters, digits, "-", "_" and inner points.
bool plain_file_name(std::string_view name) {
  // A leading point is refused and "/" is not among the allowed characters, so "../x" and "a/b"
  // both fail and a name cannot leave test_files.
  if (name.empty() || name.front() == '.') return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) return false;
  return true;
}

void serve_test_file(WebKitURISchemeRequest* request, const SchemeRoutes& routes, std::string_view name) {
  std::ifstream in(routes.test_files / std::string(name), std::ios::binary);
  // A refused name and a file that failed to open get the same 404.
  if (!plain_file_name(name) || !in) {
    respond_text(request, 404, "Not Found", "not found");
    return;
  }
  std::ostringstream text;
  text << in.rdbuf();
  // "a.json" (6 characters) is served as JSON. A bare ".json" never gets here, because
  // plain_file_name rejects its leading point.
  const bool json = name.size() > 5 && name.substr(name.size() - 5) == ".json";
  auto body = bytes_of(std::move(text).str());
  respond(request, 200, "OK", json ? "application/json" : "application/octet-stream", body.get(), /*no_store=*/true);
}

void serve(WebKitURISchemeRequest* request, const SchemeRoutes& routes) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // A null URI is refused in the same way as a foreign one.
  if (!uri || !navigation_allowed(uri)) {
    log::warn(kLogTarget, std::string("refused a request outside the app's origin: ") + (uri ? uri : ""));
    refuse(request, "only quarn://app is served");
    return;
  }
  const std::string_view raw_path =
      webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
  // The answer route is checked before the test files and the file table, so its paths never reach
  // requested_file().
  if (starts_with(raw_path, kAnswerPath)) {
    serve_answer(request, routes, raw_path.substr(kAnswerPath.size()));
    return;
  }
  // The test-file route exists only when a directory was given; otherwise such paths fall through
  // to the file table.
  if (!routes.test_files.empty() && starts_with(raw_path, kTestFilesPath)) {
    serve_test_file(request, routes, raw_path.substr(kTestFilesPath.size()));
    return;
  }
  auto path = requested_file(raw_path);
  if (!path) {
    respond_text(request, 400, "Bad Request", "bad path");
    return;
  }
  const CachedFile* file = cached_served_file(*path);
  // For paths that falls_back_to_page() accepts, the page itself is served, so the interface can
  // handle its own routes.
  if (!file && falls_back_to_page(*path)) file = cached_served_file("/index.html");
  if (!file) {
    respond_text(request, 404, "Not Found", "not found");
    return;
  }
  // The cached bytes stay owned by the cache; the response stream only takes a reference to them.
  respond(request, 200, "OK", file->mime_type, file->bytes.get());
}

void handle_request(WebKitURISchemeRequest* request, gpointer data) {
  const SchemeRoutes& routes = *static_cast<const SchemeRoutes*>(data);
  // With tracing off, no clock is read and no path is copied.
  if (!startup_trace_enabled()) {
    serve(request, routes);
    return;
  }
  const std::string path =
      webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
  trace_mark("request", path);
  // The time covers serve() alone, and the detail reads like "/index.html 840us".
  const auto start = std::chrono::steady_clock::now();
  serve(request, routes);
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  trace_mark("served", path + " " + std::to_string(took.count()) + "us");
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, SchemeRoutes routes) {
  // WebKit takes ownership of the heap copy of the routes and deletes it through the destroy
  // lambda.
  webkit_web_context_register_uri_scheme(
      context, kAppScheme, handle_request, std::make_unique<SchemeRoutes>(std::move(routes)).release(),
      [](gpointer p) { std::unique_ptr<SchemeRoutes> done(static_cast<SchemeRoutes*>(p)); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
}

}  // namespace quarn::gtk
