/*
 * Parses one HTTP/1.x request out of a byte buffer that may be incomplete: parse_request gives a
 * default outcome while the head is unfinished, HeadComplete once the head is parsed but body
 * bytes are missing, Complete with the count of bytes consumed, or Bad with a status and reason.
 * The target splits into a percent-decoded path and decoded query pairs, and header names are
 * lowercased, so lookups must pass lowercase names. Responses are written as a status line, their
 * headers, a Content-Length computed from the body and its pieces, then the body.
 */
#include "hosts/browser/http_request.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace quarn::http {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The unsigned char cast keeps std::tolower defined for bytes above 127.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool is_token_char(unsigned char c) {
  // The HTTP token characters: letters, digits and this punctuation.
  return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; nothing for a broken escape or an encoded NUL.
std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // A '%' needs two more characters: "ab%4" at the end fails.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // "%2F" gives 2*16+15 = 47, the character '/'.
      char decoded = static_cast<char>(hi * 16 + lo);
      // "%00" is refused, so no decoded text holds a NUL.
      if (decoded == '\0') return std::nullopt;
      out += decoded;
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

ParseOutcome bad(int status, std::string reason) {
  ParseOutcome out;
  out.kind = ParseOutcome::Kind::Bad;
  out.status = status;
  out.reason = std::move(reason);
  return out;
}

bool parse_target(std::string_view target, Request& req) {
  // Only origin-form targets pass; "*" and absolute URLs are refused.
  if (target.empty() || target.front() != '/') return false;
  // The path runs up to the first '?', or is the whole target when there is none.
  std::string_view path = target.substr(0, target.find('?'));
  auto decoded = percent_decode(path, false);
  if (!decoded) return false;
  req.path = std::move(*decoded);
  if (path.size() == target.size()) return true;
  std::string_view query = target.substr(path.size() + 1);
  while (!query.empty()) {
    std::string_view pair = query.substr(0, query.find('&'));
    // Drops the pair and its '&'; min() covers the last pair, which has no '&'.
    query.remove_prefix(std::min(query.size(), pair.size() + 1));
    // Empty pairs from "&&" or a trailing '&' are skipped.
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    auto key = percent_decode(pair.substr(0, eq), true);
    // "a" with no '=' gives key "a" and an empty value.
    auto value = percent_decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
    if (!key || !value) return false;
    // Repeated keys are all kept in order; query_value returns the first.
    req.query.emplace_back(std::move(*key), std::move(*value));
  }
  return true;
}

}  // namespace

// Exact, case-sensitive match against the lowercased stored names.
size_t Request::header_count(std::string_view name) const {
  return static_cast<size_t>(
      std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return h.first == name; }));
}

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (key == name) return value;
  return std::nullopt;
}

std::optional<std::string> Request::query_value(std::string_view key) const {
  for (const auto& [k, v] : query)
    if (k == key) return v;
  return std::nullopt;
}

ParseOutcome parse_request(std::string_view bytes, const RequestLimits& limits) {
  // Blank lines before a request are tolerated, as the standard asks.
  size_t start = 0;
  while (start + 1 < bytes.size() && bytes[start] == '\r' && bytes[start + 1] == '\n') start += 2;
  size_t head_end = bytes.find("\r\n\r\n", start);
  if (head_end == std::string_view::npos) {
    // A head already over the limit before its end arrives is refused at once rather than waited
    // for.
    if (bytes.size() - start > limits.max_head_bytes) return bad(431, "request header fields too large");
    return {};
  }
  if (head_end - start > limits.max_head_bytes) return bad(431, "request header fields too large");

  std::string_view head = bytes.substr(start, head_end - start);
  std::string_view request_line = head.substr(0, head.find("\r\n"));
  // Drops the request line and its CRLF, leaving only header lines.
  head.remove_prefix(std::min(head.size(), request_line.size() + 2));

  ParseOutcome out;
  Request& req = out.request;
  size_t sp1 = request_line.find(' ');
  // Exactly two spaces are allowed: "GET  / HTTP/1.1" fails because a third space follows the
  // second.
  size_t sp2 = sp1 == std::string_view::npos ? sp1 : request_line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || request_line.find(' ', sp2 + 1) != std::string_view::npos)
    return bad(400, "malformed request line");
  req.method = std::string(request_line.substr(0, sp1));
  if (req.method.empty() ||
      !std::all_of(req.method.begin(), req.method.end(), [](unsigned char c) { return is_token_char(c); }))
    return bad(400, "malformed request line");
  std::string_view version = request_line.substr(sp2 + 1);
  // Anything but HTTP/1.0 or 1.1 gets 505.
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return bad(505, "HTTP version not supported");
  if (!parse_target(request_line.substr(sp1 + 1, sp2 - sp1 - 1), req)) return bad(400, "malformed request target");

  while (!head.empty()) {
    std::string_view line = head.substr(0, head.find("\r\n"));
    head.remove_prefix(std::min(head.size(), line.size() + 2));
    size_t colon = line.find(':');
    // An empty name or a line with no colon is refused.
    if (colon == 0 || colon == std::string_view::npos) return bad(400, "malformed header line");
    std::string_view name = line.substr(0, colon);
    // A space before the colon is not a token character, so "Host : x" is refused.
    if (!std::all_of(name.begin(), name.end(), [](unsigned char c) { return is_token_char(c); }))
      return bad(400, "malformed header line");
    std::string_view value = trim_blanks(line.substr(colon + 1));
    // Lines are split on CRLF, so this catches a lone CR, a lone LF or a NUL left inside a value.
    if (std::any_of(value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; }))
      return bad(400, "malformed header line");
    // Names are lowercased; values keep their case.
    req.headers.emplace_back(lower(name), std::string(value));
  }

  const std::string connection = lower(req.header("connection").value_or(""));
  // HTTP/1.1 stays open unless "close" appears anywhere in Connection; 1.0 stays open only when
  // "keep-alive" appears.
  req.keep_alive = version == "HTTP/1.1" ? connection.find("close") == std::string::npos
                                         : connection.find("keep-alive") != std::string::npos;
  req.expects_continue = lower(req.header("expect").value_or("")) == "100-continue";

  // Any Transfer-Encoding gets 501; bodies must be sized by Content-Length.
  if (req.header_count("transfer-encoding") > 0) return bad(501, "request bodies must carry a Content-Length");
  size_t body_length = 0;
  // Two Content-Length headers are refused even when they agree.
  if (req.header_count("content-length") > 1) return bad(400, "more than one Content-Length");
  if (auto length = req.header("content-length")) {
    const char* first = length->data();
    const char* last = first + length->size();
    auto [end, ec] = std::from_chars(first, last, body_length);
    // from_chars takes no sign or blanks: "12abc" stops early and fails, and a value too large for
    // size_t fails with out of range.
    if (length->empty() || ec != std::errc() || end != last) return bad(400, "malformed Content-Length");
    // The size is checked from the head, before any of the body is read.
    if (body_length > limits.max_body_bytes) return bad(413, "request body too large");
  }

  req.content_length = body_length;
  // Plus 4 skips the CRLF CRLF that ends the head.
  size_t body_start = head_end + 4;
  if (bytes.size() - body_start < body_length) {
    // consumed stays unset, and the caller can judge the head before the body arrives.
    out.kind = ParseOutcome::Kind::HeadComplete;
    return out;
  }
  req.body = std::string(bytes.substr(body_start, body_length));
  out.kind = ParseOutcome::Kind::Complete;
  // Counts the skipped blank lines too; bytes after this belong to the next request.
  out.consumed = body_start + body_length;
  return out;
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 303:
      return "See Other";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Payload Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Unknown";
  }
}

size_t Response::body_size() const {
  size_t size = body.size();
  // Empty piece pointers are skipped.
  for (const auto& piece : pieces) size += piece ? piece->size() : 0;
  return size;
}

std::string format_head(const Response& response, bool keep_alive) {
  std::string out =
      "HTTP/1.1 " + std::to_string(response.status) + " " + std::string(reason_phrase(response.status)) + "\r\n";
  for (const auto& [name, value] : response.headers) out.append(name).append(": ").append(value).append("\r\n");
  // Content-Length always gives the full body size, even when head_only leaves the body out.
  out += "Content-Length: " + std::to_string(response.body_size()) + "\r\n";
  // Keep-alive is the HTTP/1.1 default, so only closing is announced.
  if (!keep_alive) out += "Connection: close\r\n";
  out += "\r\n";
  return out;
}

std::string format_response(const Response& response, bool keep_alive, bool head_only) {
  std::string out = format_head(response, keep_alive);
  // A HEAD reply gets the head alone, with the same Content-Length as the GET reply.
  if (head_only) return out;
  out += response.body;
  for (const auto& piece : response.pieces)
    if (piece) out += *piece;
  return out;
}

}  // namespace quarn::http
