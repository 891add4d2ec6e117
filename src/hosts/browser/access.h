#pragma once
// Who may talk to the browser host: the checks every request passes before anything runs, the
// session token and its cookie, and the wire forms of answers and events.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/browser/http_request.h"
#include "shell/bridge.h"

namespace quarn::http {

// The headers the checks read; a header sent more than once counts as malformed.
struct RequestHeaders {
  std::optional<std::string> host;
  std::optional<std::string> origin;
  std::optional<std::string> cookie;
  std::optional<std::string> x_token;
  bool duplicated = false;  // Host, Origin or X-Token occurred twice
};

enum class Verdict { Allowed, BadHost, ForeignOrigin, MissingToken };

// A fresh session token: 32 random bytes as lower-case hex.
std::string make_token();

// Constant-time comparison (the length is not secret).
bool tokens_equal(std::string_view a, std::string_view b);

// Host must be exactly 127.0.0.1:PORT or localhost:PORT.
bool host_allowed(std::string_view host, int port);

// The value of cookie `name` in a Cookie header.
std::optional<std::string> cookie_value(std::string_view cookie_header, std::string_view name);

// The cookie that carries the token; its name includes the port because cookies are not kept
// apart by port and two hosts may run side by side.
std::string token_cookie_name(int port);
// The Set-Cookie value for the token.
std::string token_cookie(std::string_view token, int port);

// The checks of a request: a loopback Host of this port, an Origin (when sent) equal to the page's
// own origin, and (when `needs_token`) the token as cookie or X-Token header.
Verdict check_request(const RequestHeaders& headers, std::string_view token, int port, bool needs_token);

// The body of an /ipc answer, {"ok":true,"value":V} or {"ok":false,"error":V}, in three pieces:
// the answer's own text is handed over, never copied.
std::vector<BodyPiece> ipc_response_body(Answer answer);

// One Server-Sent-Events message: id: ID, data: {"event":NAME,"payload":P}, then a blank line.
std::string sse_frame(uint64_t id, std::string_view event, std::string_view payload_json);

}  // namespace quarn::http
