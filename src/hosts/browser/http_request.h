#pragma once
// The HTTP/1.x requests the browser host reads: an incremental parser over the bytes received so
// far on one connection, and the response text it writes back.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn::http {

struct Request {
  std::string method;
  std::string path;                                        // the target's path, percent-decoded
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  // Header names lower-cased, values without surrounding blanks, in order (repeats kept).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  size_t content_length = 0;  // the body's announced length, known with the head
  bool keep_alive = true;
  bool expects_continue = false;  // "Expect: 100-continue"

  // How often header `name` (lower case) was sent, and its first value.
  size_t header_count(std::string_view name) const;
  std::optional<std::string> header(std::string_view name) const;
  std::optional<std::string> query_value(std::string_view key) const;
};

struct RequestLimits {
  size_t max_head_bytes = 64 * 1024;          // request line and headers
  size_t max_body_bytes = 64u * 1024 * 1024;  // Content-Length
};

// What the bytes received so far hold.
struct ParseOutcome {
  enum class Kind {
    Incomplete,    // more bytes are needed
    HeadComplete,  // the head is read and a body is still to come (`request` without its body)
    Complete,      // `request` is whole; `consumed` bytes belong to it
    Bad,           // answer `status` with `reason` and close the connection
  };
  Kind kind = Kind::Incomplete;
  Request request;
  size_t consumed = 0;
  int status = 0;
  std::string reason;
};

ParseOutcome parse_request(std::string_view bytes, const RequestLimits& limits);

// A piece of a response's body, shared so that a large one (a command's answer) reaches the
// connection without a copy.
using BodyPiece = std::shared_ptr<const std::string>;

struct Response {
  Response() = default;
  Response(int status_code, std::vector<std::pair<std::string, std::string>> header_list, std::string text = {})
      : status(status_code), headers(std::move(header_list)), body(std::move(text)) {}

  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Sent after `body`, one after another: a large body (a command's answer) is handed over whole.
  std::vector<BodyPiece> pieces;
  void set_header(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }
  size_t body_size() const;
};

// The head of a response: its status line and headers, with the Content-Length of its whole body.
std::string format_head(const Response& response, bool keep_alive);

// The bytes of a whole response in one text (`head_only`: for HEAD, without the body).
std::string format_response(const Response& response, bool keep_alive, bool head_only = false);

// The standard reason phrase of `status`.
std::string_view reason_phrase(int status);

}  // namespace quarn::http
