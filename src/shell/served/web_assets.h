#pragma once
// Pure helpers around the web interface's built files: content types, the script hash sources of
// the content-security policy, and the page's inline scripts. Shared by the build-time embedding
// tool and the served-file table.
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

// The MIME type for a file name by its extension ("application/octet-stream" when unknown).
std::string mime_type_for(std::string_view path);

// "'sha256-<standard Base64 of the SHA-256 of bytes>'", a hash source for a policy.
std::string script_hash_source(std::string_view bytes);

// The exact text between the tags of every inline <script> element (one without a src attribute)
// of an HTML document, in document order.
std::vector<std::string> inline_scripts(std::string_view html);

// `policy` with `sources` appended to its script-src directive (a script-src directive is added
// when the policy has none). Sources already listed are not repeated.
std::string merge_script_sources(std::string_view policy, const std::vector<std::string>& sources);

}  // namespace quarn
