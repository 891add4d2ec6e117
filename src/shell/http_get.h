#pragma once
// The program's one HTTP(S) client: a GET through libcurl with a connect time-out, a stall time-out
// (a transfer that moves less than one byte per second for that long is given up) and, where the
// caller sets one, a deadline for the whole request, so that neither a hung server nor one that
// trickles its answer a byte at a time holds the request for long. Each request runs in a helper
// process, this executable started for it (http_helper.h), which loads libcurl (curl_library.h);
// a library that cannot be loaded is that request's error.
#include <chrono>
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
  // Called once with the final response's head, before on_head: the time the whole request may
  // take, counted from its start, in place of the deadline it was started with (a download is
  // given time in proportion to its announced length); nothing leaves that deadline as it was.
  std::function<std::optional<std::chrono::milliseconds>(const HttpHead&)> deadline_for;
};

// The final response's head once its whole body has been passed to `sink`. Redirects are followed
// (never from https to http). A body shorter than its announced length is an error, and so is a
// request still unfinished `deadline` after it started ("... did not finish within N s"); without a
// deadline only the two time-outs end it.
Result<HttpHead> http_get(const std::string& url, const HttpTimeouts& timeouts,
                          std::optional<std::chrono::milliseconds> deadline, const HttpBodySink& sink);

// "N s" (rounded up to whole seconds) or "N ms" below one second, as the errors name a deadline.
std::string duration_text(std::chrono::milliseconds duration);

}  // namespace quarn
