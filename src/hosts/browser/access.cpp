/*
 * Implements the request gate and the wire formats of the browser host. check_request runs the
 * Host, Origin and token checks in that order and returns the first failure. has_token accepts the
 * token from the X-Token header or from the cookie named for the port. Tokens come from
 * libsodium's random source and are compared with sodium_memcmp. ipc_response_body and sse_frame
 * build the bodies sent back to the page.
 */
#include "hosts/browser/access.h"

#include <sodium.h>

#include <array>
#include <cctype>

#include "util/json.h"

namespace quarn::http {

namespace {

// Strips only spaces and tabs, the white space allowed around cookie pairs.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// An empty expected token never matches, so requests that need a token are refused while none is
// set. The header is tried before the cookie.
bool has_token(const RequestHeaders& headers, std::string_view token, int port) {
  if (token.empty()) return false;
  if (headers.x_token && tokens_equal(*headers.x_token, token)) return true;
  if (!headers.cookie) return false;
  auto value = cookie_value(*headers.cookie, token_cookie_name(port));
  return value && tokens_equal(*value, token);
}

}  // namespace

std::string make_token() {
  std::array<unsigned char, 32> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  // sodium_bin2hex writes a trailing NUL, so the buffer holds 64 hex digits plus one, and that NUL
  // is popped afterwards.
  std::string hex(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  hex.pop_back();
  return hex;
}

bool tokens_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Two empty strings are equal without a call into libsodium.
  if (a.empty()) return true;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool host_allowed(std::string_view host, int port) {
  const std::string suffix = ":" + std::to_string(port);
  return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

// Splits on ';' and trims each pair. Pairs without '=' are skipped, and the first pair whose name
// matches returns its trimmed value as sent.
std::optional<std::string> cookie_value(std::string_view cookie_header, std::string_view name) {
  while (!cookie_header.empty()) {
    size_t end = cookie_header.find(';');
    std::string_view pair = trim(cookie_header.substr(0, end));
    cookie_header = end == std::string_view::npos ? std::string_view() : cookie_header.substr(end + 1);
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    if (trim(pair.substr(0, eq)) == name) return std::string(trim(pair.substr(eq + 1)));
  }
  return std::nullopt;
}

std::string token_cookie_name(int port) { return "quarn_token_" + std::to_string(port); }

std::string token_cookie(std::string_view token, int port) {
  return token_cookie_name(port) + "=" + std::string(token) + "; Path=/; HttpOnly; SameSite=Strict";
}

Verdict check_request(const RequestHeaders& headers, std::string_view token, int port, bool needs_token) {
  // A duplicated header fails first, so a request cannot pass one Host to this check and another
  // elsewhere.
  if (headers.duplicated || !headers.host || !host_allowed(*headers.host, port)) return Verdict::BadHost;
  // The Host passed, so the page's own origin is http:// followed by it.
  if (headers.origin && *headers.origin != "http://" + *headers.host) return Verdict::ForeignOrigin;
  if (needs_token && !has_token(headers, token, port)) return Verdict::MissingToken;
  return Verdict::Allowed;
}

std::vector<BodyPiece> ipc_response_body(Answer answer) {
  // The fixed pieces are built once and shared by every answer; only the middle piece is new per
  // answer.
  static const BodyPiece ok_head = std::make_shared<const std::string>(R"({"ok":true,"value":)");
  static const BodyPiece error_head = std::make_shared<const std::string>(R"({"ok":false,"error":)");
  static const BodyPiece end = std::make_shared<const std::string>("}");
  return {answer.ok ? ok_head : error_head, std::make_shared<const std::string>(std::move(answer.json)), end};
}

std::string sse_frame(uint64_t id, std::string_view event, std::string_view payload_json) {
  std::string payload(payload_json);
  // Raw line breaks can only be white space between JSON tokens; a data line must not hold any.
  for (char& c : payload)
    if (c == '\n' || c == '\r') c = ' ';
  // An empty payload becomes null, so the data line still holds valid JSON.
  if (payload.empty()) payload = "null";
  // The event name goes through the JSON encoder, so quotes or line breaks in it are escaped.
  return "id: " + std::to_string(id) + "\ndata: {\"event\":" + dump_compact(json(std::string(event))) +
         ",\"payload\":" + payload + "}\n\n";
}

}  // namespace quarn::http
