#pragma once
// The helper process that runs each HTTP request (http_get.h): this same executable, started with
// kHttpHelperFlag, runs the transfer through libcurl and writes what it receives to its standard
// output as frames, which the requesting process reads back. libcurl, OpenSSL, GnuTLS and the rest
// of the client's libraries are then mapped only while a request runs, in a process that ends with
// it, instead of staying in the application for its whole life after the first update check.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/http_get.h"
#include "util/result.h"

namespace quarn {

// argv[1] of the helper; it is followed by the URL, the connect time-out in milliseconds and the
// stall time-out in seconds.
inline constexpr std::string_view kHttpHelperFlag = "--http-get-helper";

// Runs the helper when this process was started as one (argv[1] is the flag) and gives its exit
// code; nothing otherwise. Every executable that makes HTTP requests calls it first thing in main.
std::optional<int> run_http_helper_if_asked(int argc, char** argv);

// The helper's output: a head (once, before the first chunk, or at the end for an empty body),
// body chunks, then one last frame, done or failed.
enum class HttpFrameKind : char { Head = 'H', Chunk = 'B', Failed = 'E', Done = 'D' };

struct HttpFrame {
  HttpFrameKind kind;
  HttpHead head;      // Head
  std::string bytes;  // Chunk: the body bytes; Failed: the error text
};

std::string encode_head_frame(const HttpHead& head);
std::string encode_chunk_frame(std::string_view bytes);
std::string encode_failed_frame(std::string_view error);
std::string encode_done_frame();

// Cuts the helper's output, fed as it arrives, into frames.
class HttpFrameReader {
 public:
  void feed(std::string_view bytes);
  // The next whole frame, nothing until more bytes are fed; an error for bytes that are no frame.
  Result<std::optional<HttpFrame>> next();
  // Bytes fed that are not part of a frame returned yet.
  size_t pending() const { return buffer_.size() - at_; }

 private:
  std::string buffer_;
  size_t at_ = 0;
};

}  // namespace quarn
