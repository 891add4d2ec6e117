// libcurl is mapped only by the helper process that runs a request, never by the program that asks
// for it, and a library that cannot be loaded becomes each request's ordinary error. Each case runs
// in a fresh copy of this program (a CurlProbe test), whose address space no other test has
// touched. The frames that carry the helper's answer back are read whatever way they arrive, and a
// request's deadline holds while the helper waits for an answer that never comes.
#include "shell/curl_library.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "embed/model_hub.h"
#include "shell/http_get.h"
#include "shell/http_helper.h"
#include "shell/update/feed.h"
#include "test_support.h"

using namespace quarn;
using quarn::testing::TempDir;

namespace {

constexpr const char* kProbeFirstUse = "QUARN_TEST_PROBE_CURL_FIRST_USE";
constexpr const char* kProbeUnloadable = "QUARN_TEST_PROBE_CURL_UNLOADABLE";
// Nothing listens there: a request gets as far as connecting.
constexpr const char* kDeadServer = "http://127.0.0.1:9";
constexpr std::string_view kLoadFailure = "cannot load the HTTP client library libcurl.so.4: ";

// The mapped files of this process whose names contain `name`.
std::vector<std::string> mapped(std::string_view name) {
  std::ifstream maps("/proc/self/maps");
  std::vector<std::string> found;
  for (std::string line; std::getline(maps, line);) {
    const auto slash = line.find('/');
    if (slash != std::string::npos && line.find(name, slash) != std::string::npos) found.push_back(line.substr(slash));
  }
  return found;
}

HttpBodySink ignoring_body() {
  HttpBodySink sink;
  sink.on_chunk = [](std::string_view) { return ok_status(); };
  return sink;
}

// Runs one probe in a fresh copy of this program with the given environment; the probe prints
// "probe done" as its last step, so a probe that was skipped or stopped early fails the test.
quarn::testing::ChildRun run_probe(const std::string& probe,
                                   const std::vector<std::pair<std::string, std::string>>& environment) {
  auto run = quarn::testing::run_child("/proc/self/exe", "curl_library_test", "--gtest_filter=CurlProbe." + probe,
                                       environment);
  EXPECT_TRUE(run.exited_zero()) << run.output;
  EXPECT_NE(run.output.find("probe done"), std::string::npos) << run.output;
  return run;
}

}  // namespace

TEST(CurlProbe, LeavesTheLibraryToTheHelper) {
  if (!std::getenv(kProbeFirstUse)) GTEST_SKIP() << "only runs inside CurlLibrary.IsMappedByTheHelperOnly";
  // libcurl and the libraries only it brings in.
  const auto client_libraries = {"/libcurl.so", "/libnghttp2.so", "/librtmp.so", "/libssh2.so",
                                 "/libldap",    "/libgnutls.so",  "/libssl.so",  "/libcrypto.so"};
  for (const char* name : client_libraries)
    EXPECT_EQ(mapped(name), std::vector<std::string>()) << name << " mapped before any request";

  auto head = http_get(kDeadServer, HttpTimeouts{2000, 2}, std::nullopt, ignoring_body());
  ASSERT_FALSE(head.ok());
  // The library ran the request, in the helper: the error is its own, about the connection.
  EXPECT_EQ(head.error().find(kLoadFailure), std::string::npos) << head.error();
  EXPECT_NE(head.error().find("onnect"), std::string::npos) << head.error();
  for (const char* name : client_libraries)
    EXPECT_EQ(mapped(name), std::vector<std::string>()) << name << " mapped by a request";
  std::printf("probe done\n");
}

TEST(CurlProbe, EveryRequestFailsWithTheLoadError) {
  if (!std::getenv(kProbeUnloadable))
    GTEST_SKIP() << "only runs inside CurlLibrary.AnUnloadableLibraryIsEachRequestsError";
  // As the helper loads it: the helper runs with this process's environment.
  auto loaded = curl_library();
  ASSERT_FALSE(loaded.ok());
  const std::string why = loaded.error();
  ASSERT_EQ(why.rfind(kLoadFailure, 0), 0u) << why;
  std::printf("load error: %s\n", why.c_str());

  // A plain request, twice: the failure is remembered, not retried into something else.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto head = http_get(kDeadServer, HttpTimeouts{2000, 2}, std::nullopt, ignoring_body());
    ASSERT_FALSE(head.ok());
    EXPECT_EQ(head.error(), why);
  }

  FeedQuery query;
  query.endpoints = {feed_endpoint(std::string(kDeadServer) + "/updater")};
  query.target = "linux";
  query.arch = build_arch();
  query.current_version = "0.1.0";
  auto offer = check_feed(query);
  ASSERT_FALSE(offer.ok());
  EXPECT_EQ(offer.error(), "the update check failed: " + why);

  // The model download fails the same way and leaves no partial file in the cache.
  TempDir cache;
  HubSettings hub;
  hub.base_url = kDeadServer;
  auto model = fetch_hub_file(hub, cache.path(), "onnx/model.onnx");
  ASSERT_FALSE(model.ok());
  EXPECT_EQ(model.error().rfind("download of " + std::string(kDeadServer) + "/", 0), 0u) << model.error();
  EXPECT_TRUE(model.error().ends_with(" failed: " + why)) << model.error();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(cache.path()))
    EXPECT_FALSE(entry.is_regular_file()) << entry.path() << " left behind";
  std::printf("probe done\n");
}

TEST(CurlLibrary, IsMappedByTheHelperOnly) { run_probe("LeavesTheLibraryToTheHelper", {{kProbeFirstUse, "1"}}); }

TEST(CurlLibrary, AnUnloadableLibraryIsEachRequestsError) {
  // The C library, which every process has, stands in for a shared object that is not libcurl.
  Dl_info libc{};
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(&::printf), &libc), 0);
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;  // puts a "libcurl.so.4" there
    std::string detail;                                      // what the load error goes on to say
  };
  const std::vector<Case> cases = {
      {"not a shared object",
       [](const std::filesystem::path& at) { quarn::testing::write_file(at, "not a library\n"); },
       "libcurl.so.4: file too short"},
      {"a shared object that is not libcurl",
       [&](const std::filesystem::path& at) { std::filesystem::create_symlink(libc.dli_fname, at); },
       "it has no curl_easy_init"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.make(dir.path() / "libcurl.so.4");
    auto run = run_probe("EveryRequestFailsWithTheLoadError",
                         {{kProbeUnloadable, "1"}, {"LD_LIBRARY_PATH", dir.path().string()}});
    const auto line = run.output.find("load error: ");
    ASSERT_NE(line, std::string::npos) << run.output;
    EXPECT_NE(run.output.substr(line, run.output.find('\n', line) - line).find(c.detail), std::string::npos)
        << run.output;
  }
}

TEST(HttpFrames, AreReadBackWhateverWayTheBytesArrive) {
  HttpHead sized{200, 11};
  HttpHead unsized{404, std::nullopt};
  const std::string big(70000, 'x');
  const std::string stream = encode_head_frame(sized) + encode_chunk_frame("hello ") + encode_chunk_frame("") +
                             encode_chunk_frame(big) + encode_head_frame(unsized) +
                             encode_failed_frame("connection refused") + encode_done_frame();
  for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, stream.size()}) {
    SCOPED_TRACE(piece);
    HttpFrameReader reader;
    std::vector<HttpFrame> frames;
    for (size_t at = 0; at < stream.size(); at += piece) {
      reader.feed(std::string_view(stream).substr(at, piece));
      for (;;) {
        auto frame = reader.next();
        ASSERT_TRUE(frame.ok()) << frame.error();
        if (!*frame) break;
        frames.push_back(std::move(**frame));
      }
    }
    EXPECT_EQ(reader.pending(), 0u);
    ASSERT_EQ(frames.size(), 7u);
    EXPECT_EQ(frames[0].kind, HttpFrameKind::Head);
    EXPECT_EQ(frames[0].head.status, 200);
    EXPECT_EQ(frames[0].head.content_length, std::optional<uint64_t>(11));
    EXPECT_EQ(frames[1].bytes, "hello ");
    EXPECT_EQ(frames[2].bytes, "");
    EXPECT_EQ(frames[3].bytes, big);
    EXPECT_EQ(frames[4].head.status, 404);
    EXPECT_EQ(frames[4].head.content_length, std::nullopt);
    EXPECT_EQ(frames[5].kind, HttpFrameKind::Failed);
    EXPECT_EQ(frames[5].bytes, "connection refused");
    EXPECT_EQ(frames[6].kind, HttpFrameKind::Done);
  }
}

TEST(HttpFrames, BytesThatAreNoFrameAreAnError) {
  HttpFrameReader reader;
  reader.feed("Z123");
  auto frame = reader.next();
  ASSERT_FALSE(frame.ok());
  EXPECT_EQ(frame.error(), "the HTTP client sent something that is not a frame");
}

TEST(HttpGet, ARequestToAServerThatNeverAnswersEndsAtItsDeadline) {
  // A socket that is listened on but never accepted: the connection is made, no answer comes.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t length = sizeof(address);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/silent";

  bool head_seen = false;
  HttpBodySink sink = ignoring_body();
  sink.on_head = [&](const HttpHead&) {
    head_seen = true;
    return ok_status();
  };
  auto head = http_get(url, HttpTimeouts{2000, 60}, std::chrono::milliseconds(300), sink);
  ::close(listener);
  ASSERT_FALSE(head.ok());
  EXPECT_EQ(head.error(), "the request did not finish within 300 ms");
  EXPECT_FALSE(head_seen);
}
