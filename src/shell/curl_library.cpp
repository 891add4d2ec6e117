#include "shell/curl_library.h"

#include <dlfcn.h>

#include <string>

namespace quarn {

namespace {

// Fills `slot` with the library's `name`; the first name it lacks goes to `missing`.
template <class Fn>
void bind(void* handle, const char* name, Fn& slot, std::string& missing) {
  slot = reinterpret_cast<Fn>(::dlsym(handle, name));
  if (!slot && missing.empty()) missing = name;
}

Result<const CurlLibrary*> load() {
  const std::string failed = std::string("cannot load the HTTP client library ") + kCurlSoname + ": ";
  // Never closed: transfers on other threads may use it until the process ends.
  void* handle = ::dlopen(kCurlSoname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return err(failed + (why ? why : "unknown error"));
  }
  static CurlLibrary library;
  std::string missing;
  bind(handle, "curl_easy_init", library.easy_init, missing);
  bind(handle, "curl_easy_setopt", library.easy_setopt, missing);
  bind(handle, "curl_easy_perform", library.easy_perform, missing);
  bind(handle, "curl_easy_getinfo", library.easy_getinfo, missing);
  bind(handle, "curl_easy_cleanup", library.easy_cleanup, missing);
  bind(handle, "curl_easy_strerror", library.easy_strerror, missing);
  decltype(&::curl_global_init) global_init = nullptr;
  bind(handle, "curl_global_init", global_init, missing);
  if (!missing.empty()) return err(failed + "it has no " + missing);
  // Once, before any handle exists: the library's set-up of its TLS and socket layers.
  if (CURLcode code = global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
    return err(failed + library.easy_strerror(code));
  return &library;
}

}  // namespace

Result<const CurlLibrary*> curl_library() {
  static const Result<const CurlLibrary*> loaded = load();
  return loaded;
}

}  // namespace quarn
