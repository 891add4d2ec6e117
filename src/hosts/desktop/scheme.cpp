#include "hosts/desktop/scheme.h"

#include <chrono>
#include <string>

#include "hosts/desktop/app_origin.h"
#include "hosts/desktop/file_cache.h"
#include "hosts/desktop/gobject_ptr.h"
#include "hosts/desktop/startup_trace.h"
#include "shell/logging.h"
#include "shell/served_files.h"

namespace quarn::gtk {

namespace {

constexpr const char* kLogTarget = "app_lib::shell";

void respond(WebKitURISchemeRequest* request, guint status, const char* reason, const std::string& mime_type,
             GBytes* body) {
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));  // shares the bytes
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body))));
  webkit_uri_scheme_response_set_status(response.get(), status, reason);
  webkit_uri_scheme_response_set_content_type(response.get(), mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime_type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  if (mime_type.rfind("text/html", 0) == 0)
    soup_message_headers_append(headers, "Content-Security-Policy", page_content_security_policy().c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void respond_text(WebKitURISchemeRequest* request, guint status, const char* reason, const char* text) {
  std::unique_ptr<GBytes, GBytesUnref> body(g_bytes_new_static(text, std::char_traits<char>::length(text)));
  respond(request, status, reason, "text/plain", body.get());
}

void refuse(WebKitURISchemeRequest* request, const std::string& why) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, why.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !navigation_allowed(uri)) {
    log::warn(kLogTarget, std::string("refused a request outside the app's origin: ") + (uri ? uri : ""));
    refuse(request, "only quarn://app is served");
    return;
  }
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  auto path = requested_file(raw_path ? raw_path : "");
  if (!path) {
    respond_text(request, 400, "Bad Request", "bad path");
    return;
  }
  const CachedFile* file = cached_served_file(*path);
  if (!file && falls_back_to_page(*path)) file = cached_served_file("/index.html");
  if (!file) {
    respond_text(request, 404, "Not Found", "not found");
    return;
  }
  respond(request, 200, "OK", file->mime_type, file->bytes.get());
}

void handle_request(WebKitURISchemeRequest* request, gpointer) {
  if (!startup_trace_enabled()) {
    serve(request);
    return;
  }
  const std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
  trace_mark("request", path);
  const auto start = std::chrono::steady_clock::now();
  serve(request);
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  trace_mark("served", path + " " + std::to_string(took.count()) + "us");
}

}  // namespace

void register_app_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kAppScheme, handle_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
}

}  // namespace quarn::gtk
