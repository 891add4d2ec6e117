#pragma once
// Serves the compiled-in interface from the "quarn" scheme of a web context.
#include <webkit2/webkit2.h>

namespace quarn::gtk {

// Registers the scheme as secure and CORS-enabled and answers its requests from the served-file
// table: exact MIME types, the page's content-security policy on HTML, and the page itself for
// unknown paths without an extension. Requests for any other host of the scheme are refused.
void register_app_scheme(WebKitWebContext* context);

}  // namespace quarn::gtk
