/*
 * Runs one GET through the dynamically loaded libcurl and passes the response to an HttpBodySink.
 * curl_get sets up an easy handle and points libcurl's write callback at a Transfer on its stack.
 * write_body reports the head through see_head on the first body bytes, then hands each chunk to
 * the sink. A sink error is parked in Transfer::failure and stops the transfer; curl_get returns
 * it ahead of libcurl's own error, then checks the byte count against the announced length.
 */
#include "shell/curl_transfer.h"

#include <memory>

#include "shell/app_paths.h"
#include "shell/curl_library.h"

namespace quarn {

namespace {

struct Transfer {
  const CurlLibrary* lib = nullptr;
  CURL* curl = nullptr;
  const HttpBodySink* sink = nullptr;
  // Makes see_head report the head once, whether at the first chunk or after perform for an empty
  // body.
  bool head_seen = false;
  HttpHead head;
  uint64_t received = 0;
  std::optional<Error> failure;  // set by a callback that stopped the transfer
};

HttpHead head_of(const CurlLibrary& lib, CURL* curl) {
  HttpHead head;
  lib.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &head.status);
  curl_off_t length = -1;
  lib.easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  // libcurl gives -1 when no length is known, which leaves content_length empty.
  if (length >= 0) head.content_length = static_cast<uint64_t>(length);
  return head;
}

bool see_head(Transfer& t) {
  if (t.head_seen) return true;
  t.head_seen = true;
  t.head = head_of(*t.lib, t.curl);
  if (t.sink->on_head) {
    auto accepted = t.sink->on_head(t.head);
    if (!accepted) {
      t.failure = accepted.take_error();
      return false;
    }
  }
  return true;
}

size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t total = size * count;
  // Returning CURL_WRITEFUNC_ERROR makes libcurl abort perform; the sink's reason waits in
  // t.failure.
  if (!see_head(t)) return CURL_WRITEFUNC_ERROR;
  t.received += total;
  if (t.sink->on_chunk) {
    auto taken = t.sink->on_chunk(std::string_view(data, total));
    if (!taken) {
      t.failure = taken.take_error();
      return CURL_WRITEFUNC_ERROR;
    }
  }
  // Any count other than total would also abort the transfer, so the whole chunk is reported as
  // taken.
  return total;
}

struct CurlCleanup {
  decltype(CurlLibrary::easy_cleanup) cleanup;
  void operator()(CURL* c) const { cleanup(c); }
};

}  // namespace

Result<HttpHead> curl_get(const std::string& url, const HttpTimeouts& timeouts, const HttpBodySink& sink) {
  auto loaded = curl_library();
  if (!loaded) return loaded.take_error();
  const CurlLibrary& lib = **loaded;

  std::unique_ptr<CURL, CurlCleanup> curl(lib.easy_init(), CurlCleanup{lib.easy_cleanup});
  if (!curl) return err("cannot start the HTTP client");
  CURL* c = curl.get();
  char error_buffer[CURL_ERROR_SIZE] = {};
  const bool secure = url.rfind("https://", 0) == 0;
  const std::string user_agent = std::string("quarn-dashboard/") + kAppVersion;
  Transfer t;
  t.lib = &lib;
  t.curl = c;
  t.sink = &sink;
  lib.easy_setopt(c, CURLOPT_URL, url.c_str());
  lib.easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  lib.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  lib.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  lib.easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  lib.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // An https request may redirect only to https, never down to http.
  lib.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  lib.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeouts.connect_ms);
  // A transfer below one byte per second for stall_seconds is given up by libcurl.
  lib.easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  lib.easy_setopt(c, CURLOPT_LOW_SPEED_TIME, timeouts.stall_seconds);
  lib.easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str());
  lib.easy_setopt(c, CURLOPT_WRITEFUNCTION, write_body);
  lib.easy_setopt(c, CURLOPT_WRITEDATA, &t);

  CURLcode res = lib.easy_perform(c);
  if (t.failure) return *t.failure;
  if (res != CURLE_OK) return err(error_buffer[0] ? std::string(error_buffer) : std::string(lib.easy_strerror(res)));
  // An empty body never calls write_body, so for it the head is read and given to the sink only
  // here.
  if (!see_head(t)) return *t.failure;
  // E.g. announced 1000 but got 600: "received 600 of 1000 bytes".
  if (t.head.content_length && *t.head.content_length != t.received)
    return err("received " + std::to_string(t.received) + " of " + std::to_string(*t.head.content_length) + " bytes");
  return t.head;
}

}  // namespace quarn
