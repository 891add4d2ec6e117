#pragma once
// The page's origin, quarn://app, and the rules for what the web view may load: which addresses
// it may navigate to, and which compiled-in file a request for the scheme names.
#include <optional>
#include <string>
#include <string_view>

namespace quarn::gtk {

inline constexpr const char* kAppScheme = "quarn";
inline constexpr const char* kAppHost = "app";
// The page "index.html" is opened at the origin's root, which serves it, so that the interface's
// router sees the path "/" (as in the browser host) rather than "/index.html".
inline constexpr const char* kStartPage = "quarn://app/";

// True only for addresses of the app's own origin: scheme "quarn", host "app", no user, no port.
bool navigation_allowed(std::string_view uri);

// The served-files path a request path names: percent escapes decoded, "" and "/" meaning
// "/index.html". Nothing for a path that does not start with "/", holds a NUL or a broken escape.
std::optional<std::string> requested_file(std::string_view request_path);

// Whether a path the table lacks should be answered with the page ("/index.html"): true when its
// last segment has no extension, as for the interface's own routes ("/project").
bool falls_back_to_page(std::string_view path);

}  // namespace quarn::gtk
