/*
 * Pure string checks for the web view's custom scheme. navigation_allowed compares the scheme and
 * the authority case-insensitively, requested_file turns a request path into a served-file path,
 * and falls_back_to_page decides when a missing file gets the page.
 */
#include "hosts/desktop/app_origin.h"

#include <cctype>

namespace quarn::gtk {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool navigation_allowed(std::string_view uri) {
  auto colon = uri.find(':');
  if (colon == std::string_view::npos || !iequals(uri.substr(0, colon), kAppScheme)) return false;
  std::string_view rest = uri.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return false;
  rest.remove_prefix(2);
  // The authority ends at the first "/", "?" or "#"; it must be exactly the app's host, so that
  // "quarn://app@elsewhere/" or "quarn://app.elsewhere/" never pass.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  return iequals(authority, kAppHost);
}

std::optional<std::string> requested_file(std::string_view request_path) {
  if (request_path.empty() || request_path == "/") return std::string("/index.html");
  if (request_path.front() != '/') return std::nullopt;
  std::string out;
  out.reserve(request_path.size());
  for (size_t i = 0; i < request_path.size(); ++i) {
    char c = request_path[i];
    if (c == '%') {
      // An escape needs two characters after the "%": for "/a%4" (size 4, "%" at 2), 2+2 >= 4, so
      // the path is refused.
      if (i + 2 >= request_path.size()) return std::nullopt;
      int hi = hex_value(request_path[i + 1]), lo = hex_value(request_path[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // A NUL, whether literal or from %00, refuses the whole path; other decoded bytes, "/" from
    // %2F included, are kept as they are.
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

bool falls_back_to_page(std::string_view path) {
  // With no slash, rfind gives npos and npos+1 wraps to 0, so the whole path is taken as the last
  // segment.
  std::string_view last = path.substr(path.rfind('/') + 1);
  return last.find('.') == std::string_view::npos;
}

}  // namespace quarn::gtk
