// The self-update facility against a feed server on 127.0.0.1 started by each test, with packages
// signed at test time by a key pair made there, in minisign's file formats.
#include "shell/update/update.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <latch>
#include <map>
#include <mutex>
#include <thread>

#include "memory_probe.h"
#include "shell/restart.h"
#include "shell/update/feed.h"
#include "shell/update/minisign.h"
#include "shell/update/staged_file.h"
#include "shell/update/version.h"
#include "test_support.h"
#include "update_fixtures.h"

using namespace quarn;
using quarn::testing::base64;
using quarn::testing::FeedServer;
using quarn::testing::offer_of;
using quarn::testing::read_file;
using quarn::testing::SigningKey;
using quarn::testing::TempDir;
using quarn::testing::TestShell;
using quarn::testing::write_file;

namespace {

// Both scripts print their version line when run; the restart test checks that the new one's line
// ends the output.
const std::string kOldApp = "#!/bin/sh\necho quarn-dashboard 0.1.0\n";
const std::string kNewApp = "#!/bin/sh\necho quarn-dashboard 0.2.0\n";

// An installed "application" (a small shell script) in a directory of its own.
struct InstalledApp {
  TempDir dir;
  // Built from `dir`, which is declared first and so already exists when this initializer runs.
  std::filesystem::path path = dir.path() / "quarn-dashboard";
  InstalledApp() {
    write_file(path, kOldApp);
    std::filesystem::permissions(path, std::filesystem::perms(0755));
  }
  // The directory holds nothing but the application: no download was left behind.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
    return names;
  }
};

// Settings aimed at the test feed and trusting `key`. The current version is 0.1.0, so an offer of
// 0.2.0 counts as newer.
UpdateSettings settings_for(const FeedServer& feed, const SigningKey& key, const std::filesystem::path& executable) {
  UpdateSettings s;
  s.endpoints = {feed_endpoint(feed.url("/updater"))};
  s.pubkey = key.pubkey_setting();
  s.current_version = "0.1.0";
  s.executable = executable;
  s.timeouts = HttpTimeouts{2000, 1};
  return s;
}

// A shell whose main queue the test runs, with an UpdateService registered as a host would.
struct UpdateShell {
  TempDir data;
  TestShell shell{data.path()};
  std::vector<json> events;

  // Registers the service as a host would and records every emitted event. The hook accepts only
  // the progress event name, so any other name fails the test.
  explicit UpdateShell(UpdateSettings settings) {
    shell.ctx.registry.manage(std::make_shared<UpdateService>(std::move(settings)));
    shell.ctx.emit = [this](const std::string& name, const std::string& payload) {
      EXPECT_EQ(name, kUpdateProgressEvent);
      events.push_back(json::parse(payload));
    };
  }

  // Runs a host's call and waits for its answer on the main queue.
  Answer call(const std::string& name, int timeout_ms = 20000) {
    // run_update_call answers through a callback on the shell's main queue. The queue is pumped
    // until the answer lands or the timeout passes.
    std::optional<Answer> answer;
    EXPECT_TRUE(run_update_call(shell.ctx, name, [&answer](Answer a) { answer = std::move(a); }));
    EXPECT_TRUE(shell.main.run_until([&] { return answer.has_value(); }, timeout_ms)) << name << " unanswered";
    // A missing answer becomes a failed Answer holding a JSON string, so callers never dereference
    // an empty optional.
    return answer.value_or(Answer{false, "\"unanswered\""});
  }
  // Requires success and returns the parsed offer, which is null when there is no update.
  json check() {
    auto answer = call(kUpdateCheckCall);
    EXPECT_TRUE(answer.ok) << answer.json;
    return json::parse(answer.json);
  }
};

// A failed answer carries JSON. A string is unwrapped; anything else is returned as raw JSON text,
// so a substring search still has something to match.
std::string error_text(const Answer& answer) {
  EXPECT_FALSE(answer.ok) << answer.json;
  auto value = json::parse(answer.json);
  return value.is_string() ? value.get<std::string>() : answer.json;
}

}  // namespace

// Numeric parts compare as numbers (0.9.0 < 0.10.0), and a prerelease ranks below its release.
// Numeric prerelease identifiers compare numerically (beta.2 < beta.11) and rank below
// alphanumeric ones. When the shared identifiers are equal, the longer list wins (alpha <
// alpha.1).
TEST(SemanticVersion, OrdersByPrecedence) {
  // Each is lower than the next.
  const std::vector<std::string> ascending = {"0.1.0",      "0.1.1-alpha",  "0.1.1",         "0.9.0",
                                              "0.10.0",     "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                              "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
                                              "1.0.0",      "1.0.1",        "2.0.0"};
  // Each adjacent pair is checked in both directions, so a comparison that returns zero, or the
  // same sign both ways, fails.
  for (size_t i = 0; i + 1 < ascending.size(); ++i) {
    auto lower = parse_semantic_version(ascending[i]), higher = parse_semantic_version(ascending[i + 1]);
    ASSERT_TRUE(lower && higher) << ascending[i] << " " << ascending[i + 1];
    EXPECT_TRUE(compare_versions(*lower, *higher) < 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(compare_versions(*higher, *lower) > 0) << ascending[i + 1] << " > " << ascending[i];
  }
  // Build metadata takes no part.
  EXPECT_TRUE(compare_versions(*parse_semantic_version("1.0.0+a.1"), *parse_semantic_version("1.0.0+b")) == 0);
  // Rejected forms include a missing or extra part, a leading v, and leading zeros in a number or
  // in a numeric prerelease. So are an empty prerelease or build, an empty identifier, a non-ASCII
  // identifier, a negative part and a twenty-digit major.
  for (const char* bad : {"", "1.0", "1.0.0.0", "v1.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0+", "1.0.0-a..b",
                          "1.0.0-ä", "1.-1.0", "99999999999999999999.0.0"})
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
}

TEST(Minisign, KeyIdIsPrintedAsTheLittleEndianNumberInUpperCaseHex) {
  // The eight bytes are read as a little-endian number and printed most significant first, so the
  // last byte, ff, leads and the first byte, 01, ends the text.
  EXPECT_EQ(key_id_text(MinisignKeyId{0x01, 0x02, 0x0a, 0x0b, 0x7f, 0x80, 0xef, 0xff}), "FFEF807F0B0A0201");
  EXPECT_EQ(key_id_text(MinisignKeyId{}), "0000000000000000");
}

// The handler reads `status` and `version` by reference, so each check sees whatever was set just
// before it. A 204 answer means there is no update.
TEST(UpdateCheck, OffersOnlyAStrictlyNewerVersion) {
  FeedServer feed;
  SigningKey key;
  std::string version;
  int status = 200;
  feed.server.Get("/updater", [&](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    if (status == 200)
      res.set_content(offer_of(version, feed.url("/p"), key.signature_file("x")).dump(), "application/json");
  });
  UpdateShell shell(settings_for(feed, key, "/nonexistent"));

  status = 204;
  EXPECT_EQ(shell.check(), json(nullptr));
  status = 200;
  // An equal version, one equal apart from build metadata, an older one, and a prerelease of the
  // current version are all not newer, so each check gives null.
  for (const char* not_newer : {"0.1.0", "0.1.0+build.7", "0.0.9", "0.1.0-rc.1"}) {
    version = not_newer;
    EXPECT_EQ(shell.check(), json(nullptr)) << not_newer;
  }
  for (const char* newer : {"0.1.1-beta", "0.2.0"}) {
    version = newer;
    EXPECT_EQ(shell.check(), json({{"currentVersion", "0.1.0"}, {"version", newer}})) << newer;
  }
  // Checking alone emits no progress events.
  EXPECT_TRUE(shell.events.empty());
}

// The date is expected normalized to UTC with a Z suffix: the +02:00 offset moves the clock back
// two hours, from 10:30 to 08:30. The notes come back as "body".
TEST(UpdateCheck, OfferCarriesItsNotesAndDate) {
  FeedServer feed;
  SigningKey key;
  auto offer = offer_of("0.2.0", feed.url("/p"), key.signature_file("x"));
  offer["notes"] = "- faster board\n- fixes";
  offer["pub_date"] = "2026-12-01T10:30:00+02:00";
  feed.offer(offer);
  UpdateShell shell(settings_for(feed, key, "/nonexistent"));
  EXPECT_EQ(shell.check(), json({{"body", "- faster board\n- fixes"},
                                 {"currentVersion", "0.1.0"},
                                 {"date", "2026-12-01T08:30:00Z"},
                                 {"version", "0.2.0"}}));
}

// The start-up feed address replaces the compiled-in list and gains a query with a channel and
// placeholders for target, arch and current_version. The check fills these in, and without an
// override the compiled list is kept unchanged.
TEST(UpdateCheck, FillsThePlaceholdersOfTheFeedAddress) {
  FeedServer feed;
  SigningKey key;
  feed.server.Get("/updater", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  UpdaterConfig compiled{{"https://updates.quarn.invalid/updater?x"}, key.pubkey_setting()};
  // The start-up option's feed replaces the compiled-in one, with the standard query added.
  UpdateSettings settings = update_settings_for(compiled, feed.url("/updater"));
  ASSERT_EQ(settings.endpoints.size(), 1u);
  EXPECT_EQ(
      settings.endpoints[0],
      feed.url("/updater") + "?channel=stable&target={{target}}&arch={{arch}}&current_version={{current_version}}");
  EXPECT_EQ(update_settings_for(compiled, std::nullopt).endpoints, compiled.endpoints);
  // A plus sign and a space reach the server's decoded parameters intact only if the client
  // escaped them.
  settings.current_version = "0.1.0-rc.1+build 5";  // characters that must be escaped in a query
  UpdateShell shell(settings);
  EXPECT_EQ(shell.check(), json(nullptr));

  // The mutex guards last_query, which the server thread writes in its pre-routing handler.
  std::lock_guard<std::mutex> lock(feed.mutex);
  auto value = [&](const char* key) {
    auto range = feed.last_query.equal_range(key);
    // Each parameter must appear exactly once in the query.
    EXPECT_EQ(std::distance(range.first, range.second), 1) << key;
    return range.first == range.second ? std::string() : range.first->second;
  };
  EXPECT_EQ(value("channel"), "stable");
  EXPECT_EQ(value("target"), "linux");
  EXPECT_EQ(value("arch"), build_arch());
  EXPECT_TRUE(build_arch() == "x86_64" || build_arch() == "aarch64");
  EXPECT_EQ(value("current_version"), "0.1.0-rc.1+build 5");
}

// An empty public key stops the check before any request is made, so the feed's request count
// stays at zero.
TEST(UpdateCheck, WithoutAPublicKeyAsksNoOne) {
  FeedServer feed;
  SigningKey key;
  feed.offer(offer_of("9.0.0", feed.url("/p"), key.signature_file("x")));
  auto settings = settings_for(feed, key, "/nonexistent");
  settings.pubkey = "";
  UpdateShell shell(settings);
  EXPECT_EQ(shell.check(), json(nullptr));
  EXPECT_EQ(feed.requests.load(), 0);
  // And nothing can be installed.
  EXPECT_NE(error_text(shell.call(kUpdateInstallCall)).find("no update has been offered"), std::string::npos);
}

// The handler reads `current` by reference, so each call gets the response for the case the loop
// is on. The calls run one after another, each awaited before the next.
TEST(UpdateCheck, AnythingButAnUpdateOrNoneIsAnError) {
  FeedServer feed;
  SigningKey key;
  const std::string sig = base64(key.signature_file("x"));
  struct Case {
    int status;
    std::string body;
    std::string expected;
  };
  // Only 200 with a valid offer, or 204, is accepted, so 201 counts as an error. Each malformed
  // offer is named by the field at fault.
  const std::vector<Case> cases = {
      {500, "", "the update feed answered with status 500"},
      {404, "", "the update feed answered with status 404"},
      {201, "{}", "the update feed answered with status 201"},
      {200, "not json", "the update feed's answer is not JSON"},
      {200, "[]", "the update feed's answer is not a JSON object"},
      {200, R"({"url":"u","signature":")" + sig + R"("})", "the update feed's answer lacks \"version\""},
      {200, R"({"version":"latest","url":"u","signature":")" + sig + R"("})", "\"latest\" is not a semantic version"},
      {200, R"({"version":"0.2.0","signature":")" + sig + R"("})", "the update feed's answer lacks \"url\""},
      {200, R"({"version":"0.2.0","url":"u"})", "the update feed's answer lacks \"signature\""},
      {200, R"({"version":"0.2.0","url":"u","signature":"%%%"})", "the update feed's signature is not Base64 text"},
      {200, R"({"version":"0.2.0","url":"u","signature":")" + sig + R"(","pub_date":"yesterday"})",
       "pub_date \"yesterday\" is not an RFC 3339 date-time"},
      {200, R"({"version":"0.2.0","url":"u","signature":")" + sig + R"(","notes":7})",
       "the update feed's \"notes\" is not a string"},
  };
  size_t current = 0;
  feed.server.Get("/updater", [&](const httplib::Request&, httplib::Response& res) {
    res.status = cases[current].status;
    res.set_content(cases[current].body, "application/json");
  });
  UpdateShell shell(settings_for(feed, key, "/nonexistent"));
  for (current = 0; current < cases.size(); ++current) {
    std::string text = error_text(shell.call(kUpdateCheckCall));
    EXPECT_NE(text.find(cases[current].expected), std::string::npos) << text;
  }
}

// The handler blocks until released, so the check must give up on its own. The latch opens only
// after the answer, letting the server thread finish so the server can be stopped.
TEST(UpdateCheck, AStalledOrClosedFeedEndsInAnError) {
  std::latch client_gone{1};
  FeedServer feed;
  SigningKey key;
  feed.server.Get("/updater", [&](const httplib::Request&, httplib::Response&) { client_gone.wait(); });
  UpdateShell shell(settings_for(feed, key, "/nonexistent"));
  auto stalled = shell.call(kUpdateCheckCall);
  client_gone.count_down();
  EXPECT_EQ(error_text(stalled).rfind("the update check failed: ", 0), 0u) << stalled.json;

  // A server started and stopped inside this block leaves a port whose listener has closed, so the
  // connection fails.
  int closed_port;
  {
    FeedServer gone;
    closed_port = gone.port;
  }
  auto settings = settings_for(feed, key, "/nonexistent");
  settings.endpoints = {"http://127.0.0.1:" + std::to_string(closed_port) + "/updater"};
  UpdateShell down(settings);
  EXPECT_EQ(error_text(down.call(kUpdateCheckCall)).rfind("the update check failed: ", 0), 0u);
}

// Runs with both signature forms: the pre-hashed form signs a hash of the package, and the legacy
// form signs the bytes themselves.
TEST(UpdateInstall, InstallsAGoodPackageWithItsProgress) {
  for (bool prehashed : {true, false}) {
    SCOPED_TRACE(prehashed ? "pre-hashed signature" : "legacy signature");
    FeedServer feed;
    SigningKey key;
    InstalledApp app;
    feed.offer(offer_of("0.2.0", feed.url("/pkg"), key.signature_file(kNewApp, prehashed)));
    feed.serve_package("/pkg", kNewApp);
    UpdateShell shell(settings_for(feed, key, app.path));
    ASSERT_TRUE(shell.check().is_object());
    auto answer = shell.call(kUpdateInstallCall);
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(answer.json, "null");

    // The replaced file keeps mode 0755, and no staged file remains beside it.
    EXPECT_EQ(read_file(app.path), kNewApp);
    EXPECT_EQ(std::filesystem::status(app.path).permissions(), std::filesystem::perms(0755));
    EXPECT_EQ(app.files(), std::vector<std::string>{"quarn-dashboard"});

    // The events are Started with the announced length, one or more Progress chunks, then
    // Finished. The chunk lengths must add up to the package size.
    ASSERT_GE(shell.events.size(), 3u);
    EXPECT_EQ(shell.events.front(), json({{"event", "Started"}, {"data", {{"contentLength", kNewApp.size()}}}}));
    EXPECT_EQ(shell.events.back(), json({{"event", "Finished"}}));
    uint64_t received = 0;
    for (size_t i = 1; i + 1 < shell.events.size(); ++i) {
      EXPECT_EQ(shell.events[i]["event"], "Progress");
      received += shell.events[i]["data"]["chunkLength"].get<uint64_t>();
    }
    EXPECT_EQ(received, kNewApp.size());
  }
}

// A chunked response announces no length, so Started carries an empty data object. The 100000-byte
// package is sent in pieces of at most 4096 bytes.
TEST(UpdateInstall, ADownloadWithoutALengthStartsWithoutOne) {
  FeedServer feed;
  SigningKey key;
  InstalledApp app;
  std::string package(100000, 'p');
  package.replace(0, kNewApp.size(), kNewApp);
  feed.offer(offer_of("0.2.0", feed.url("/pkg"), key.signature_file(package)));
  feed.server.Get("/pkg", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
      if (offset < package.size()) {
        sink.write(package.data() + offset, std::min<size_t>(4096, package.size() - offset));
      } else {
        // After the last byte, done() ends the chunked body; the provider keeps returning true so
        // the connection is not cut.
        sink.done();
      }
      return true;
    });
  });
  UpdateShell shell(settings_for(feed, key, app.path));
  ASSERT_TRUE(shell.check().is_object());
  auto answer = shell.call(kUpdateInstallCall);
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(read_file(app.path), package);
  ASSERT_FALSE(shell.events.empty());
  EXPECT_EQ(shell.events.front(), json({{"event", "Started"}, {"data", json::object()}}));
  EXPECT_EQ(shell.events.back(), json({{"event", "Finished"}}));
}

TEST(UpdateInstall, APackageThatDoesNotVerifyIsRefusedAndRemoved) {
  SigningKey key, other_key;
  const std::string good_signature = key.signature_file(kNewApp);
  // The same signature with another trusted comment: the global signature no longer matches.
  std::string forged_comment = good_signature;
  // Replaces the 20 characters of "file:quarn-dashboard" with another text of 20 characters, so
  // only the trusted comment changes.
  forged_comment.replace(forged_comment.find("file:quarn-dashboard"), 20, "file:something-else!");
  struct Case {
    const char* name;
    std::string signature;
    std::string package_path;
    std::string expected;
    bool fully_downloaded;  // the refusal comes after the whole package arrived
  };
  // Checks that need the whole package fail after Finished has been emitted. A wrong key id or a
  // malformed signature file is refused before any download, and a failed download never reaches
  // Finished.
  const std::vector<Case> cases = {
      {"bad signature", key.signature_file("another program"), "/pkg", "the update package's signature does not verify",
       true},
      {"wrong key id", other_key.signature_file(kNewApp), "/pkg", "the update is signed with key ", false},
      {"forged trusted comment", forged_comment, "/pkg", "the update signature's trusted comment does not verify",
       true},
      {"truncated download", good_signature, "/short", "the update download failed: ", false},
      {"stalled download", good_signature, "/stall", "the update download failed: ", false},
      {"missing package", good_signature, "/missing", "the update server answered with status 404", false},
      {"not a signature file", "untrusted comment: x\n", "/pkg", "not a four-line minisign signature file", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::latch client_gone{1};
    FeedServer feed;
    InstalledApp app;
    feed.offer(offer_of("0.2.0", feed.url(c.package_path), c.signature));
    feed.serve_package("/pkg", kNewApp);
    // Announces twice the package's length but stops after one copy, so the download ends short.
    feed.server.Get("/short", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(kNewApp.size() * 2, "application/octet-stream",
                               [](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset > 0) return false;  // closes the connection early
                                 sink.write(kNewApp.data(), kNewApp.size());
                                 return true;
                               });
    });
    // Sends four bytes, then blocks until the answer is in, so only the stall timeout can end this
    // download.
    feed.server.Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(kNewApp.size(), "application/octet-stream",
                               [&](size_t, size_t, httplib::DataSink& sink) {
                                 sink.write(kNewApp.data(), 4);
                                 client_gone.wait();
                                 return false;
                               });
    });
    UpdateShell shell(settings_for(feed, key, app.path));
    ASSERT_TRUE(shell.check().is_object());
    auto answer = shell.call(kUpdateInstallCall);
    // The stalled handler is released only after the client has given up, so the server can stop.
    if (c.package_path == "/stall") client_gone.count_down();
    std::string text = error_text(answer);
    EXPECT_NE(text.find(c.expected), std::string::npos) << text;
    // Whatever the failure, the old application is untouched and no partial download remains
    // beside it.
    EXPECT_EQ(read_file(app.path), kOldApp);
    EXPECT_EQ(app.files(), std::vector<std::string>{"quarn-dashboard"});
    EXPECT_EQ(!shell.events.empty() && shell.events.back() == json({{"event", "Finished"}}), c.fully_downloaded);
  }
}

TEST(UpdateInstall, NothingIsInstalledWithoutAnOfferOrWhereItCannotBe) {
  FeedServer feed;
  SigningKey key;
  InstalledApp app;
  feed.offer(offer_of("0.2.0", feed.url("/pkg"), key.signature_file(kNewApp)));
  feed.serve_package("/pkg", kNewApp);
  UpdateShell before_check(settings_for(feed, key, app.path));
  // Installing before any check finds no offer to act on.
  EXPECT_NE(error_text(before_check.call(kUpdateInstallCall)).find("no update has been offered"), std::string::npos);

  // The executable has gone from its place: the verified package is not left lying there instead.
  {
    TempDir empty;
    // The executable path points into an empty directory. Installing fails when the file is read,
    // and nothing is left in the directory.
    UpdateShell moved(settings_for(feed, key, empty.path() / "quarn-dashboard"));
    ASSERT_TRUE(moved.check().is_object());
    EXPECT_NE(
        error_text(moved.call(kUpdateInstallCall)).find("cannot read " + (empty.path() / "quarn-dashboard").string()),
        std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(empty.path()));
  }

  // A directory the package cannot be written into (permissions bind only a user who is not root):
  // the application stays as it is.
  if (::geteuid() != 0) {
    // Mode 0555 stops a staged file from being created beside the application. The mode is set
    // back to 0755 afterwards so the directory can be cleaned up.
    std::filesystem::permissions(app.dir.path(), std::filesystem::perms(0555));
    UpdateShell read_only(settings_for(feed, key, app.path));
    ASSERT_TRUE(read_only.check().is_object());
    EXPECT_NE(error_text(read_only.call(kUpdateInstallCall)).find("cannot create a file beside"), std::string::npos);
    std::filesystem::permissions(app.dir.path(), std::filesystem::perms(0755));
    EXPECT_EQ(read_file(app.path), kOldApp);
    EXPECT_EQ(app.files(), std::vector<std::string>{"quarn-dashboard"});
  }
}

// The first install is held at its package request. A second install asked for meanwhile is
// refused at once, and the first one still completes.
TEST(UpdateInstall, OneInstallAtATime) {
  std::latch release_package{1};
  FeedServer feed;
  SigningKey key;
  InstalledApp app;
  feed.offer(offer_of("0.2.0", feed.url("/pkg"), key.signature_file(kNewApp)));
  std::atomic<bool> package_asked{false};
  feed.server.Get("/pkg", [&](const httplib::Request&, httplib::Response& res) {
    package_asked = true;
    release_package.wait();
    res.set_content(kNewApp, "application/octet-stream");
  });
  auto settings = settings_for(feed, key, app.path);
  // A stall limit of 10 seconds, so the held package request does not time out while the second
  // call is made.
  settings.timeouts.stall_seconds = 10;
  UpdateShell shell(settings);
  ASSERT_TRUE(shell.check().is_object());
  std::optional<Answer> first;
  // Started without waiting, so the second call can be made while this one is in flight.
  ASSERT_TRUE(run_update_call(shell.shell.ctx, kUpdateInstallCall, [&](Answer a) { first = std::move(a); }));
  while (!package_asked) std::this_thread::yield();
  EXPECT_EQ(error_text(shell.call(kUpdateInstallCall)), "an update is already being installed");
  release_package.count_down();
  ASSERT_TRUE(shell.shell.main.run_until([&] { return first.has_value(); }, 20000));
  EXPECT_TRUE(first->ok) << first->json;
  EXPECT_EQ(read_file(app.path), kNewApp);
  EXPECT_EQ(app.files(), std::vector<std::string>{"quarn-dashboard"});
}

namespace {

// Environment variables that hand the feed address and key to a probe copy of this program.
constexpr const char* kProbeFeed = "QUARN_UPDATE_PROBE_FEED";
constexpr const char* kProbeKey = "QUARN_UPDATE_PROBE_KEY";

}  // namespace

// Runs only inside a copy of this test program started by the test below, as the "installed
// application": it resolves its own path as the entry does, installs the update, and restarts.
TEST(UpdateProbe, InstallsAndRestarts) {
  const char* feed = std::getenv(kProbeFeed);
  const char* key = std::getenv(kProbeKey);
  // Without both variables the test is skipped, so an ordinary run of the suite passes over it.
  if (!feed || !key) GTEST_SKIP() << "only runs as the installed application of RestartRunsTheInstalledVersion";
  // Arguments that make an old copy of this program, should it be started again, run no test.
  std::string arg0 = "quarn-dashboard", arg1 = "--gtest_filter=NoSuchTest";
  std::array<char*, 2> argv{arg0.data(), arg1.data()};
  // Recorded as the program's entry would record it; restart_process runs the executable again
  // with these arguments.
  remember_command_line(2, argv.data());

  UpdateSettings settings;
  settings.endpoints = {feed_endpoint(feed)};
  settings.pubkey = key;
  settings.current_version = "0.1.0";
  settings.executable = installed_executable();
  settings.timeouts = HttpTimeouts{2000, 2};
  UpdateService service(settings);
  auto offered = update_check(service);
  ASSERT_TRUE(offered.ok() && offered->is_object()) << (offered ? offered->dump() : offered.error());
  auto installed = update_download_and_install(service, [](const json&) {});
  ASSERT_TRUE(installed.ok()) << installed.error();
  // Buffered output is written out before the process image is replaced, or it would be lost.
  std::fflush(stdout);
  auto restarted = restart_process();
  // restart_process comes back only on failure, so reaching this line fails the probe with its
  // error.
  FAIL() << restarted.error();
}

TEST(UpdateInstall, RestartRunsTheInstalledVersion) {
  FeedServer feed;
  SigningKey key;
  feed.offer(offer_of("0.2.0", feed.url("/pkg"), key.signature_file(kNewApp)));
  feed.serve_package("/pkg", kNewApp);
  // The "installed application" is a copy of this very program, which the update replaces while
  // it runs.
  TempDir dir;
  const auto app = dir.path() / "quarn-dashboard";
  // /proc/self/exe is this test binary. The copy is the file the probe replaces with the new
  // script.
  std::filesystem::copy_file("/proc/self/exe", app);
  std::filesystem::permissions(app, std::filesystem::perms(0755));

  // Starts the copy so that it runs only the probe test, passing the feed and key through its
  // environment.
  auto run = quarn::testing::run_child(app, "quarn-dashboard", "--gtest_filter=UpdateProbe.InstallsAndRestarts",
                                       {{kProbeFeed, feed.url("/updater")}, {kProbeKey, key.pubkey_setting()}});
  const std::string& output = run.output;
  EXPECT_TRUE(run.exited_zero()) << output;
  // The restarted process is the new version: its whole output ends in its version line.
  EXPECT_TRUE(output.ends_with("quarn-dashboard 0.2.0\n")) << output;
  EXPECT_EQ(read_file(app), kNewApp);
}

// Three checks queued before the feed answers are served by a single request. Once it has ended, a
// fresh check sends a second request.
TEST(UpdateCheck, ChecksAskedForWhileOneRunsShareItsAnswer) {
  std::latch release{1};
  FeedServer feed;
  SigningKey key;
  const json offer = offer_of("0.2.0", feed.url("/p"), key.signature_file("x"));
  feed.server.Get("/updater", [&](const httplib::Request&, httplib::Response& res) {
    release.wait();
    res.set_content(offer.dump(), "application/json");
  });
  UpdateShell shell(settings_for(feed, key, "/nonexistent"));
  // Three pages ask at once: one request reaches the feed, and its answer serves all three.
  std::vector<std::optional<Answer>> answers(3);
  for (auto& answer : answers)
    ASSERT_TRUE(run_update_call(shell.shell.ctx, kUpdateCheckCall, [&answer](Answer a) { answer = std::move(a); }));
  release.count_down();
  ASSERT_TRUE(shell.shell.main.run_until(
      [&] { return std::all_of(answers.begin(), answers.end(), [](const auto& a) { return a.has_value(); }); }, 20000));
  EXPECT_EQ(feed.requests.load(), 1);
  for (const auto& answer : answers) {
    EXPECT_TRUE(answer->ok) << answer->json;
    EXPECT_EQ(json::parse(answer->json), json({{"currentVersion", "0.1.0"}, {"version", "0.2.0"}}));
  }
  // A check asked for once that one has ended asks the feed again.
  EXPECT_TRUE(shell.check().is_object());
  EXPECT_EQ(feed.requests.load(), 2);
}

// The limit is 1048576 bytes. With an announced length one byte over the limit, the install is
// refused before Started. With no length, bytes are taken up to the limit and the download is cut
// there.
TEST(UpdateInstall, APackagePastTheSizeLimitIsRefusedAtTheLimit) {
  constexpr uint64_t kLimit = 1 << 20;
  const std::string chunk(64 * 1024, 'p');
  struct Case {
    const char* name;
    std::string path;
    bool announced;  // the server sends the package's length
  };
  for (const auto& c : {Case{"length announced", "/announced", true}, Case{"no length, endless", "/endless", false}}) {
    SCOPED_TRACE(c.name);
    FeedServer feed;
    SigningKey key;
    InstalledApp app;
    feed.offer(offer_of("0.2.0", feed.url(c.path), key.signature_file(kNewApp)));
    feed.server.Get("/announced", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(kLimit + 1, "application/octet-stream",
                               [&](size_t, size_t length, httplib::DataSink& sink) {
                                 // Writes as much as asked, but at most one 64 KiB chunk per call.
                                 sink.write(chunk.data(), std::min(length, chunk.size()));
                                 return true;
                               });
    });
    // Far more than the limit (and it would not verify); bounded so that a test of a broken
    // build still ends.
    feed.server.Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
        // The stream stops after 64 times the limit, so that a build ignoring the limit still
        // ends.
        if (offset >= 64 * kLimit) {
          sink.done();
          return true;
        }
        sink.write(chunk.data(), chunk.size());
        return true;
      });
    });
    auto settings = settings_for(feed, key, app.path);
    settings.download.max_bytes = kLimit;
    UpdateShell shell(settings);
    ASSERT_TRUE(shell.check().is_object());
    std::string text = error_text(shell.call(kUpdateInstallCall));
    EXPECT_NE(text.find("the update package is larger than the limit of 1048576 bytes"), std::string::npos) << text;
    EXPECT_EQ(read_file(app.path), kOldApp);
    EXPECT_EQ(app.files(), std::vector<std::string>{"quarn-dashboard"});
    uint64_t taken = 0;
    bool started = false;
    for (const auto& event : shell.events) {
      if (event["event"] == "Started") started = true;
      if (event["event"] == "Progress") taken += event["data"]["chunkLength"].get<uint64_t>();
    }
    if (c.announced) {
      // Refused on its head: nothing of it was taken.
      EXPECT_FALSE(started);
      EXPECT_EQ(taken, 0u);
    } else {
      // Taken up to the limit, and not a byte past it.
      EXPECT_TRUE(started);
      EXPECT_LE(taken, kLimit);
      // More than half the limit must have arrived, showing that the cut came near the limit
      // rather than at the start.
      EXPECT_GT(taken, kLimit / 2);
    }
  }
}

namespace {

// A file's bytes through a read-only mapping: signed without holding them on the heap.
class MappedForReading {
 public:
  // Opens, sizes and maps the whole file read-only. fd_ is set in the initializer list because it
  // is declared first; size_ and at_ are set in the body.
  explicit MappedForReading(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    size_ = std::filesystem::file_size(path);
    at_ = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd_, 0);
    EXPECT_NE(at_, MAP_FAILED);
  }
  ~MappedForReading() {
    // A failed mapping is not unmapped, but the descriptor is closed either way.
    if (at_ != MAP_FAILED) ::munmap(at_, size_);
    ::close(fd_);
  }
  MappedForReading(const MappedForReading&) = delete;
  MappedForReading& operator=(const MappedForReading&) = delete;
  // The view stays valid only while this object lives.
  std::string_view bytes() const { return std::string_view(static_cast<const char*>(at_), size_); }

 private:
  int fd_;
  size_t size_ = 0;
  void* at_ = MAP_FAILED;
};

}  // namespace

TEST(UpdateInstall, ALargePackageIsVerifiedWithoutBeingHeldInMemory) {
  // Only the plain build bounds memory, so the sanitizer build needs no package that large.
  constexpr uint64_t kSize = quarn::testing::kResidentGrowthIsMeaningful ? 160ull << 20 : 16ull << 20;
  // Far less than the package: a verification that read it into memory would pass it.
  constexpr uint64_t kAllowedGrowth = 48ull << 20;
  for (bool prehashed : {true, false}) {
    SCOPED_TRACE(prehashed ? "pre-hashed signature" : "legacy signature");
    FeedServer feed;
    SigningKey key;
    InstalledApp app;
    TempDir served;
    // The new version's text and then zeros, as a sparse file.
    const auto package = served.path() / "package";
    write_file(package, kNewApp);
    // Extending past the written text fills the rest with zero bytes without writing them.
    std::filesystem::resize_file(package, kSize);
    // A temporary mapping supplies the file's bytes to be signed and is unmapped at the end of the
    // statement, after signature_file has returned.
    feed.offer(offer_of("0.2.0", feed.url("/pkg"), key.signature_file(MappedForReading(package).bytes(), prehashed)));
    feed.server.Get("/pkg", [&](const httplib::Request&, httplib::Response& res) {
      // Each request maps the file afresh; the shared_ptr keeps the mapping alive for as long as
      // the provider lambda holds it.
      auto file = std::make_shared<MappedForReading>(package);
      res.set_content_provider(kSize, "application/octet-stream",
                               [file](size_t offset, size_t length, httplib::DataSink& sink) {
                                 // At most 1 MiB per call, read straight from the mapping at the
                                 // requested offset.
                                 sink.write(file->bytes().data() + offset, std::min<size_t>(length, 1 << 20));
                                 return true;
                               });
    });
    UpdateShell shell(settings_for(feed, key, app.path));
    ASSERT_TRUE(shell.check().is_object());

    // Resident anonymous memory before the install is the baseline. The peak during the install,
    // minus that baseline, must stay below 48 MiB.
    const uint64_t idle = quarn::testing::resident_anonymous_bytes();
    quarn::testing::PeakMemory during;
    auto answer = shell.call(kUpdateInstallCall, 300000);
    const uint64_t peak = during.peak();
    ASSERT_TRUE(answer.ok) << answer.json;
    if (quarn::testing::kResidentGrowthIsMeaningful) {
      // min keeps the subtraction from wrapping around when the peak is below the idle figure.
      EXPECT_LT(peak - std::min(peak, idle), kAllowedGrowth) << "idle " << idle << " B, peak " << peak << " B";
    }
    EXPECT_EQ(std::filesystem::file_size(app.path), kSize);
    EXPECT_EQ(MappedForReading(app.path).bytes().substr(0, kNewApp.size()), kNewApp);
    EXPECT_EQ(app.files(), std::vector<std::string>{"quarn-dashboard"});
  }
}

namespace {

// Passes the path of the executable beside which the download probe stages its file.
constexpr const char* kProbeExecutable = "QUARN_UPDATE_PROBE_EXECUTABLE";

// This test program, started as an application that downloads an update into `executable`'s
// directory (see UpdateProbe.DownloadsUntilKilled); its output goes nowhere.
pid_t start_download_probe(const std::string& feed, const std::string& key, const std::filesystem::path& executable) {
  // Copies this process's environment and appends the three probe variables. It then spawns this
  // test binary filtered to the download probe, with standard output and error sent to /dev/null,
  // and returns -1 if the spawn fails.
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  env_text.push_back(std::string(kProbeFeed) + "=" + feed);
  env_text.push_back(std::string(kProbeKey) + "=" + key);
  env_text.push_back(std::string(kProbeExecutable) + "=" + executable.string());
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The resolved path of this binary serves both as the program to run and as its argv[0].
  std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=UpdateProbe.DownloadsUntilKilled";
  std::array<char*, 3> argv{program.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // posix_spawn returns an error number instead of setting errno, so any nonzero result is a
  // failure.
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The files staged beside `executable`, by name, with their sizes.
std::map<std::string, uintmax_t> staged_files(const std::filesystem::path& executable) {
  std::map<std::string, uintmax_t> out;
  // Counts only names made of a leading dot, the executable's name and ".update-".
  const std::string prefix = "." + executable.filename().string() + ".update-";
  for (const auto& entry : std::filesystem::directory_iterator(executable.parent_path())) {
    std::string name = entry.path().filename();
    if (name.rfind(prefix, 0) == 0) out[name] = entry.file_size();
  }
  return out;
}

}  // namespace

// Runs only inside a copy of this test program started by the test below: downloads the offered
// update until it is killed.
TEST(UpdateProbe, DownloadsUntilKilled) {
  const char* feed = std::getenv(kProbeFeed);
  const char* key = std::getenv(kProbeKey);
  const char* executable = std::getenv(kProbeExecutable);
  if (!feed || !key || !executable)
    GTEST_SKIP() << "only runs as the downloading application of RemovesWhatADownloadKilledMidwayLeftBehind";
  UpdateSettings settings;
  settings.endpoints = {feed_endpoint(feed)};
  settings.pubkey = key;
  settings.current_version = "0.1.0";
  settings.executable = executable;
  UpdateService service(settings);
  auto offered = update_check(service);
  ASSERT_TRUE(offered.ok() && offered->is_object()) << (offered ? offered->dump() : offered.error());
  auto installed = update_download_and_install(service, [](const json&) {});
  // The server withholds the second half, so the download should never end; reaching this line
  // fails the probe.
  FAIL() << "the download was to be killed, but it ended: " << (installed ? "installed" : installed.error());
}

TEST(UpdateCheck, RemovesWhatADownloadKilledMidwayLeftBehind) {
  FeedServer feed;
  SigningKey key;
  InstalledApp app;
  const std::string package(256 * 1024, 'p');
  feed.offer(offer_of("0.2.0", feed.url("/pkg"), key.signature_file(package)));
  quarn::testing::Gate half_sent, finish;
  feed.server.Get("/pkg", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(package.size(), "application/octet-stream",
                             [&](size_t offset, size_t, httplib::DataSink& sink) {
                               // After the first half, the handler waits until the test has killed
                               // the probe, then closes the connection.
                               if (offset > 0) {
                                 finish.wait(60000);
                                 return false;
                               }
                               sink.write(package.data(), package.size() / 2);
                               half_sent.open();
                               return true;
                             });
  });

  // An application downloads the update and is killed halfway, with its file beside the
  // executable.
  const pid_t pid = start_download_probe(feed.url("/updater"), key.pubkey_setting(), app.path);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(half_sent.wait(60000));
  // Polls for up to 60 seconds (6000 rounds of 10 ms) until exactly one staged file holds the
  // first half, so the kill comes with that data on disk.
  for (int i = 0; i < 6000; ++i) {
    auto staged = staged_files(app.path);
    if (staged.size() == 1 && staged.begin()->second == package.size() / 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Opened only after the probe has been reaped, letting the waiting handler end.
  finish.open();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  auto left = staged_files(app.path);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left.begin()->second, package.size() / 2);

  // A download still under way in this process, and files that only look alike, are kept.
  auto live = StagedFile::beside(app.path);
  ASSERT_TRUE(live.ok()) << live.error();
  // The first name has the staged prefix yet must be kept, and the second lacks the leading dot;
  // both must survive.
  write_file(app.dir.path() / ".quarn-dashboard.update-notes", "x");
  write_file(app.dir.path() / "quarn-dashboard.update-AbCdEf", "x");

  // After a check, only the killed probe's leftover is gone, as the sorted comparison with the
  // kept names shows.
  UpdateShell shell(settings_for(feed, key, app.path));
  EXPECT_TRUE(shell.check().is_object());
  auto files = app.files();
  std::vector<std::string> kept = {".quarn-dashboard.update-notes", live->path().filename().string(), "quarn-dashboard",
                                   "quarn-dashboard.update-AbCdEf"};
  std::sort(files.begin(), files.end());
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(files, kept);
}
