#pragma once
// The GET itself, through libcurl in this process (curl_library.h): what http_get's helper process
// runs. Everything else calls http_get, which keeps libcurl and its TLS libraries out of the
// long-lived processes, and which keeps the request's deadline itself (deadline_for included).
#include <string>

#include "shell/http_get.h"
#include "util/result.h"

namespace quarn {

// As http_get without a deadline, in this process: the sink's on_head and on_chunk are called.
Result<HttpHead> curl_get(const std::string& url, const HttpTimeouts& timeouts, const HttpBodySink& sink);

}  // namespace quarn
