#pragma once
// The web interface's built files, compiled into the executables (Brotli-compressed), and the
// content-security policy sent with every page.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

struct ServedFile {
  std::string content;    // decompressed bytes
  std::string mime_type;  // exact MIME type by extension, e.g. "text/html", "text/javascript"
};

// The file at `path` ("/index.html", "/assets/index-1a2b3c4d.js"); nothing when the table lacks
// it. Hosts answer extension-less unknown paths with "/index.html".
std::optional<ServedFile> find_served_file(std::string_view path);

// Every path in the table.
std::vector<std::string> served_file_paths();

// The base policy text as configured.
extern const char* const kContentSecurityPolicy;

// The policy sent with an HTML page: the base policy with the SHA-256 hash sources of the script
// modules and of the page's inline script added to its script sources.
std::string page_content_security_policy();

}  // namespace quarn
