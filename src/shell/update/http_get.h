#pragma once
// One HTTP(S) GET through libcurl with the time-outs every update request needs: a connect
// time-out and a stall time-out (a transfer that moves less than one byte per second for that
// long is given up), so a hung server ends the request with an error.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace quarn {

struct HttpTimeouts {
  long connect_ms = 30000;
  long stall_seconds = 60;
};

struct HttpHead {
  long status = 0;
  std::optional<uint64_t> content_length;  // nothing when the server sent none
};

struct HttpBodySink {
  // Called once with the final response's status and length, before its first chunk (or, for an
  // empty body, when the transfer ends). An error ends the request with that error.
  std::function<Status(const HttpHead&)> on_head;
  std::function<Status(std::string_view chunk)> on_chunk;
};

// The final response's head once its whole body has been passed to `sink`. Redirects are followed
// (never from https to http). A body shorter than its announced length is an error.
Result<HttpHead> http_get(const std::string& url, const HttpTimeouts& timeouts, const HttpBodySink& sink);

}  // namespace quarn
