/*
 * Carries one request between the helper process and the process that started it. Frames are
 * encoded here and written to standard output by the helper, and HttpFrameReader cuts them apart
 * again on the other side. run_http_helper_if_asked checks the arguments and runs curl_get with a
 * sink whose callbacks each send a head or chunk frame. It ends with a done or a failed frame.
 * Values are copied in the machine's own byte order, which works because both ends are this same
 * executable.
 */
#include "shell/http_helper.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "shell/child_process.h"
#include "shell/curl_transfer.h"
#include "util/file_io.h"

namespace quarn {

namespace {

template <class T>
void append_raw(std::string& out, T value) {
  char raw[sizeof(T)];
  std::memcpy(raw, &value, sizeof(T));
  out.append(raw, sizeof(T));
}

template <class T>
T read_raw(const char* at) {
  T value;
  std::memcpy(&value, at, sizeof(T));
  return value;
}

// Kind byte, uint32 length, then the bytes; empty text still makes a 5-byte frame.
std::string sized_frame(HttpFrameKind kind, std::string_view bytes) {
  std::string out;
  out.reserve(1 + sizeof(uint32_t) + bytes.size());
  out.push_back(static_cast<char>(kind));
  append_raw(out, static_cast<uint32_t>(bytes.size()));
  out.append(bytes);
  return out;
}

// Kind byte, int64 status, one byte saying whether a length follows, then a uint64 length: 18
// bytes.
constexpr size_t kHeadFrameSize = 1 + sizeof(int64_t) + 1 + sizeof(uint64_t);

template <class T>
bool parse_number(std::string_view text, T& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number, so "30000ms" or an empty argument is rejected.
  return ec == std::errc() && end == text.data() + text.size();
}

// A frame to the requesting process; false once it has gone away (the transfer then stops).
bool send(const std::string& frame) { return write_all(STDOUT_FILENO, frame) == 0; }

}  // namespace

std::string encode_head_frame(const HttpHead& head) {
  std::string out;
  out.reserve(kHeadFrameSize);
  out.push_back(static_cast<char>(HttpFrameKind::Head));
  append_raw(out, static_cast<int64_t>(head.status));
  out.push_back(head.content_length ? 1 : 0);
  append_raw(out, static_cast<uint64_t>(head.content_length.value_or(0)));
  return out;
}

std::string encode_chunk_frame(std::string_view bytes) { return sized_frame(HttpFrameKind::Chunk, bytes); }
std::string encode_failed_frame(std::string_view error) { return sized_frame(HttpFrameKind::Failed, error); }
std::string encode_done_frame() { return std::string(1, static_cast<char>(HttpFrameKind::Done)); }

void HttpFrameReader::feed(std::string_view bytes) {
  // What was read is dropped before the buffer grows, so a long download never piles up.
  if (at_ > 0 && at_ == buffer_.size()) {
    buffer_.clear();
    at_ = 0;
  } else if (at_ > (1u << 16)) {
    buffer_.erase(0, at_);
    at_ = 0;
  }
  buffer_.append(bytes);
}

Result<std::optional<HttpFrame>> HttpFrameReader::next() {
  const size_t left = pending();
  if (left == 0) return std::optional<HttpFrame>();
  const char* at = buffer_.data() + at_;
  const auto kind = static_cast<HttpFrameKind>(at[0]);
  switch (kind) {
    case HttpFrameKind::Done:
      at_ += 1;
      return std::optional<HttpFrame>(HttpFrame{kind, {}, {}});
    case HttpFrameKind::Head: {
      // A partial frame leaves at_ where it is, so the same frame is read again after the next
      // feed.
      if (left < kHeadFrameSize) return std::optional<HttpFrame>();
      HttpFrame frame{kind, {}, {}};
      frame.head.status = static_cast<long>(read_raw<int64_t>(at + 1));
      if (at[1 + sizeof(int64_t)] != 0) frame.head.content_length = read_raw<uint64_t>(at + 2 + sizeof(int64_t));
      at_ += kHeadFrameSize;
      return std::optional<HttpFrame>(std::move(frame));
    }
    case HttpFrameKind::Chunk:
    case HttpFrameKind::Failed: {
      if (left < 1 + sizeof(uint32_t)) return std::optional<HttpFrame>();
      const uint32_t size = read_raw<uint32_t>(at + 1);
      // E.g. a 100-byte chunk is returned only once 105 bytes of it have been fed.
      if (left < 1 + sizeof(uint32_t) + size) return std::optional<HttpFrame>();
      HttpFrame frame{kind, {}, std::string(at + 1 + sizeof(uint32_t), size)};
      at_ += 1 + sizeof(uint32_t) + size;
      return std::optional<HttpFrame>(std::move(frame));
    }
  }
  // Any kind byte other than the four ends reading with an error.
  return err("the HTTP client sent something that is not a frame");
}

std::optional<int> run_http_helper_if_asked(int argc, char** argv) {
  if (argc < 2 || std::string_view(argv[1]) != kHttpHelperFlag) return std::nullopt;
  child::ignore_sigpipe();
  HttpTimeouts timeouts;
  // Only the flag, the URL and two numeric time-outs are taken; anything else becomes a failed
  // frame and exit status 2.
  if (argc != 5 || !parse_number(argv[3], timeouts.connect_ms) || !parse_number(argv[4], timeouts.stall_seconds)) {
    send(encode_failed_frame("the HTTP client was started with arguments it does not take"));
    return 2;
  }
  HttpBodySink sink;
  sink.on_head = [](const HttpHead& head) -> Status {
    if (!send(encode_head_frame(head))) return err("the requesting process went away");
    return ok_status();
  };
  sink.on_chunk = [](std::string_view bytes) -> Status {
    if (!send(encode_chunk_frame(bytes))) return err("the requesting process went away");
    return ok_status();
  };
  auto head = curl_get(argv[2], timeouts, sink);
  // Exit status 0 once the last frame went out, 1 when the requesting process could not be written
  // to.
  if (!head) return send(encode_failed_frame(head.error())) ? 0 : 1;
  return send(encode_done_frame()) ? 0 : 1;
}

}  // namespace quarn
