/*
 * Stateless text helpers: a MIME type from the extension of a path's last segment, a SHA-256 hash
 * source through libsodium, a scan of lowercased HTML for script elements whose opening tag has no
 * src attribute, and a splice of hash sources into a policy's script-src directive.
 */
#include "shell/served/web_assets.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <sstream>
#include <utility>

namespace quarn {

namespace {

// Lowering byte by byte keeps the length, so an offset found in the lowered copy also indexes the
// original text.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// Whether an opening tag's attribute text ("type=module src=/a.js") has a src attribute.
bool has_src_attribute(std::string_view attributes) {
  // A match counts only as a whole attribute name: "src=/a.js" after a space does, while
  // "data-src=" (preceded by '-') and "srcset=" (followed by 's') do not.
  std::string attrs = lower(attributes);
  size_t pos = 0;
  while ((pos = attrs.find("src", pos)) != std::string::npos) {
    bool starts_name = pos == 0 || std::isspace(static_cast<unsigned char>(attrs[pos - 1]));
    size_t after = pos + 3;
    while (after < attrs.size() && std::isspace(static_cast<unsigned char>(attrs[after]))) ++after;
    bool ends_name = after >= attrs.size() || attrs[after] == '=' || attrs[after] == '/';
    if (starts_name && ends_name) return true;
    pos += 3;
  }
  return false;
}

}  // namespace

std::string mime_type_for(std::string_view path) {
  static const std::array<std::pair<std::string_view, std::string_view>, 18> kTypes{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
  }};
  // Only the last dot of the last segment counts: "/assets/a.min.JS" gives ".js" and
  // text/javascript, while "/v1.2/readme" has no dot in its name and gets the default.
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string extension = lower(name.substr(dot));
  for (const auto& [ext, type] : kTypes)
    if (ext == extension) return std::string(type);
  return "application/octet-stream";
}

std::string script_hash_source(std::string_view bytes) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;
  // The encoded length includes a terminating NUL: the 32-byte digest needs 44 Base64 characters
  // plus that NUL, which the resize drops.
  std::string encoded(sodium_base64_ENCODED_LEN(digest.size(), kVariant), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), digest.data(), digest.size(), kVariant);
  encoded.resize(encoded.find('\0'));
  return "'sha256-" + encoded + "'";
}

std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> scripts;
  const std::string haystack = lower(html);
  size_t pos = 0;
  // Tags are found in the lowered copy, but script text is cut from the original html, so its case
  // is kept.
  while ((pos = haystack.find("<script", pos)) != std::string::npos) {
    size_t name_end = pos + 7;
    // "<scripts>" or "<script-x>" is another element.
    if (name_end < haystack.size() && !std::isspace(static_cast<unsigned char>(haystack[name_end])) &&
        haystack[name_end] != '>' && haystack[name_end] != '/') {
      pos = name_end;
      continue;
    }
    size_t tag_end = haystack.find('>', name_end);
    // An opening tag without '>' or an element without a closing tag ends the scan, and nothing
    // after it is returned.
    if (tag_end == std::string::npos) break;
    size_t close = haystack.find("</script", tag_end + 1);
    if (close == std::string::npos) break;
    if (!has_src_attribute(std::string_view(haystack).substr(name_end, tag_end - name_end)))
      scripts.emplace_back(html.substr(tag_end + 1, close - tag_end - 1));
    pos = close + 8;
  }
  return scripts;
}

std::string merge_script_sources(std::string_view policy, const std::vector<std::string>& sources) {
  std::vector<std::string> directives;
  std::stringstream in{std::string(policy)};
  std::string part;
  bool merged = false;
  // Each ';'-separated part is trimmed and empty parts are dropped; a directive's name is the
  // lowered text before its first space.
  while (std::getline(in, part, ';')) {
    std::string directive(trim(part));
    if (directive.empty()) continue;
    std::string name = lower(directive.substr(0, directive.find(' ')));
    // Only the first script-src directive gains sources. Its own tokens seed the duplicate check
    // and each added source joins them, so a source listed twice is added once: "script-src
    // 'self'" with 'sha256-A' and 'self' becomes "script-src 'self' 'sha256-A'".
    if (name == "script-src" && !merged) {
      std::vector<std::string> present;
      std::stringstream tokens(directive);
      for (std::string token; tokens >> token;) present.push_back(token);
      for (const auto& source : sources) {
        if (std::find(present.begin(), present.end(), source) != present.end()) continue;
        present.push_back(source);
        directive += " " + source;
      }
      merged = true;
    }
    directives.push_back(std::move(directive));
  }
  // With no script-src directive present, one listing every source in order is appended after the
  // others.
  if (!merged && !sources.empty()) {
    std::string directive = "script-src";
    for (const auto& source : sources) directive += " " + source;
    directives.push_back(std::move(directive));
  }
  std::string out;
  // Directives are rejoined with "; " whatever spacing the input had.
  for (const auto& directive : directives) {
    if (!out.empty()) out += "; ";
    out += directive;
  }
  return out;
}

}  // namespace quarn
