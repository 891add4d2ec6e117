#pragma once
// The GET itself, through libcurl in this process (curl_library.h): what http_get's helper process
// runs. Everything else calls http_get, which keeps libcurl and its TLS libraries out of the
// long-lived processes.
#include <chrono>
#include <optional>
#include <string>

#include "shell/http_get.h"
#include "util/result.h"

namespace quarn {

// As http_get, in this process.
Result<HttpHead> curl_get(const std::string& url, const HttpTimeouts& timeouts,
                          std::optional<std::chrono::milliseconds> deadline, const HttpBodySink& sink);

}  // namespace quarn
