#pragma once
// libcurl, loaded by the first request that needs it rather than with the program.
//
// The executable does not link libcurl: with its TLS, directory and SSH libraries it is a dozen
// shared objects that the loader would map and relocate before `main`, and the window never needs
// them. They are mapped only by the helper process that runs a request (http_helper.h), which ends
// with it.
#include <curl/curl.h>

#include "util/result.h"

namespace quarn {

// The soname the program was built against; the library's ABI has kept it since 2006.
inline constexpr const char* kCurlSoname = "libcurl.so.4";

// The functions of libcurl the program calls, with the header's own signatures.
struct CurlLibrary {
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_strerror) easy_strerror;
};

// The loaded and initialised library. Loaded by the first call, from any thread; its failure
// ("cannot load the HTTP client library: ...") is remembered and given to every later call.
Result<const CurlLibrary*> curl_library();

}  // namespace quarn
