// The bytes of every answer that carries the whole state, and of the state file, for one generated
// state walked through the project commands and a reload. The expected bytes were recorded from
// the encoders and readers of an earlier, slower build; faster ones must give the same bytes.
//
// To record them again (only when a change of the bytes is meant): QUARN_RECORD_GOLDEN=1.
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>

#include "commands/app.h"
#include "lib.h"
#include "sessions_prune.h"
#include "store.h"
#include "test_support.h"

using namespace quarn;
using quarn::testing::read_file;
using quarn::testing::TempDir;
using quarn::testing::TestShell;
using quarn::testing::write_file;
namespace fs = std::filesystem;

namespace {

fs::path golden_dir() { return fs::path(QUARN_FIXTURES_DIR) / "state_golden"; }

bool recording() {
  const char* v = std::getenv("QUARN_RECORD_GOLDEN");
  return v && *v && std::string(v) != "0";
}

void expect_golden(const std::string& name, const std::string& actual) {
  fs::path file = golden_dir() / name;
  if (recording()) {
    write_file(file, actual);
    return;
  }
  ASSERT_TRUE(fs::exists(file)) << "no recorded bytes for " << name;
  std::string expected = read_file(file);
  ASSERT_EQ(actual.size(), expected.size()) << name;
  EXPECT_TRUE(actual == expected) << name << " differs from the recorded bytes";
}

// Texts with everything an encoder can get wrong: escapes, control characters, multi-byte and
// four-byte characters, and (in typed fields only) bytes that are not UTF-8.
std::string text(std::mt19937& rng, bool allow_invalid) {
  static const std::vector<std::string> pieces = {
      "a", "Z", " ", "\"", "\\", "\n", "\t", "\r", "\b", "\f", std::string(1, '\x01'), std::string(1, '\x1f'),
      "\x7f", "\u00e9", "\u20ac", "\U0001F600", "/", "{", "]", ":", ",", ": ", "\u2028", "word"};
  std::string out;
  int n = static_cast<int>(rng() % 3 == 0 ? rng() % 40 : rng() % 6);
  for (int i = 0; i < n; ++i) out += pieces[rng() % pieces.size()];
  if (allow_invalid && rng() % 5 == 0) out += "\xff\xc3";
  return out;
}

json value(std::mt19937& rng, int depth) {
  switch (rng() % (depth > 3 ? 6 : 8)) {
    case 0: return nullptr;
    case 1: return rng() % 2 == 0;
    case 2: return static_cast<int64_t>(rng()) - (1ll << 31);
    case 3: return static_cast<uint64_t>(rng()) * 4294967296ull + rng();
    case 4: {
      static const double floats[] = {0.5, -0.0, 1e300, 3.14159, 1.0, 2.5e-8, 123456789.125, -7.0, 1e16, 0.0001};
      return floats[rng() % 10];
    }
    case 5: return text(rng, false);
    case 6: {
      json a = json::array();
      for (int i = 0, n = static_cast<int>(rng() % 4); i < n; ++i) a.push_back(value(rng, depth + 1));
      return a;
    }
    default: {
      json o = json::object();
      for (int i = 0, n = static_cast<int>(rng() % 4); i < n; ++i) o[text(rng, false)] = value(rng, depth + 1);
      return o;
    }
  }
}

json issue(std::mt19937& rng, const std::string& id) {
  json i = {{"id", id}, {"title", text(rng, false)}, {"status", rng() % 2 ? "open" : "closed"}, {"priority", rng() % 5}};
  if (rng() % 2) i["description"] = text(rng, false);
  if (rng() % 2) i["extra"] = value(rng, 1);
  return i;
}

AppState generated_state() {
  std::mt19937 rng(20261215);
  AppState s;
  s.dev_root = "/home/dev/\"src\"";
  for (int p = 0; p < 4; ++p) s.projects.push_back({"p" + std::to_string(p) + text(rng, true), "/home/dev/src/p" + std::to_string(p)});
  s.ignored = {"/home/dev/src/p1", text(rng, true)};
  for (int p = 0; p < 4; ++p) {
    IssueCache c;
    c.fetched_at = UtcTime{} + std::chrono::seconds(1700000000 + p) + std::chrono::microseconds(p * 1500);
    for (int i = 0, n = p == 3 ? 0 : 6; i < n; ++i) c.issues.push_back(issue(rng, "p" + std::to_string(p) + "-" + std::to_string(i)));
    if (p == 1) c.issues.push_back(value(rng, 0));
    if (p != 2) c.blocked_ids = {"p" + std::to_string(p) + "-1", text(rng, true)};
    if (p == 0) c.order = json{{"inbox", {"p0-1"}}, {"ready", json::array()}, {"done", {"p0-2", "p0-3"}}};
    if (p == 1) c.order = value(rng, 1);
    if (p % 2 == 0) c.archived_ids = {"p" + std::to_string(p) + "-0"};
    s.issues["/home/dev/src/p" + std::to_string(p)] = c;
  }
  s.issues["/elsewhere/" + text(rng, true)] = IssueCache{};
  s.agent_sessions["project:/home/dev/src/p0"] =
      json{{"sdkSessionId", nullptr}, {"cost", 0.25}, {"updatedAt", 1700000000123}, {"messages", {{{"id", "1"}, {"role", "user"}, {"content", text(rng, false)}}}}};
  s.agent_sessions["issue:/home/dev/src/p0:p0-1"] = value(rng, 0);
  return s;
}

// A file written by hand: offsets, unknown and repeated keys, escapes of every kind, surrogate
// pairs and lone surrogates, numbers in every form the reader knows.
const char* kHandWrittenFile = R"({
  "unknown": {"a": [1, 2, {"b": null}]},
  "dev_root" : "/r\u00e9\/x",
  "projects": [ {"path": "/r/a", "name": "a", "more": true}, {"name": "b\ud83d\ude00", "path": "/r/b"} ],
  "ignored": ["/r/b", "\u0000\u001f\ud800x\udc00"],
  "issues": {
    "/r/a": {"issues": [
        {"id": "a-1", "n": -0, "f": -0.0, "e": 1E2, "g": 2.5e-3, "h": 12345678901234567890, "i": -9223372036854775808,
         "big": 123456789012345678901234567890, "neg": -1e-400, "tiny": 5e-324, "dup": 1, "dup": [2], "z": "\"\\\b\f\n\r\t"},
        [], {}, "text", 7, null, true],
      "fetched_at": "2026-01-01T02:00:00.5+02:00", "order": {"ready": ["a-1"], "inbox": []}, "extra": [], "archived_ids": []},
    "/r/b": {"fetched_at": "2026-02-03T04:05:06.000001Z", "issues": [], "blocked_ids": ["x", "y"], "order": null}
  },
  "agent_sessions": {"project:/r/a": {"messages": [], "updatedAt": 1.5, "cost": null, "sdkSessionId": "s"}}
}
)";

// The same file without what only the tree reader takes (lone surrogates, integers beyond 64 bits).
std::string plain_hand_written_file() {
  std::string t = kHandWrittenFile;
  for (const std::string cut : {"\\ud800x\\udc00", "\"big\": 123456789012345678901234567890, "}) t.erase(t.find(cut), cut.size());
  return t;
}

struct Walk {
  TempDir tmp;
  fs::path data = tmp.path() / "data";
  std::shared_ptr<Store> store;
  std::unique_ptr<TestShell> shell;
  std::vector<Project> next_scan;

  explicit Walk(const std::string& file_text) {
    write_file(data / "state.json", file_text);
    load();
  }
  void load() {
    shell.reset();
    auto loaded = Store::load(data);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    store = *loaded;
    shell = std::make_unique<TestShell>(data);
    shell->ctx.registry.manage<Store>(store);
    shell->ctx.registry.manage<SessionPruner>(std::make_shared<SessionPruner>(
        SessionPruner{[](const std::vector<std::string>&) -> Result<uint64_t> { return uint64_t{0}; }}));
    shell->ctx.registry.manage<ProjectScanner>(std::make_shared<ProjectScanner>(
        ProjectScanner{[this](const std::string&) { return ScanResult{next_scan, true}; }}));
  }
  std::string answer(const std::string& name, const std::string& args = "{}") {
    Answer a = shell->call(name, args);
    EXPECT_TRUE(a.ok) << name << ": " << a.json;
    return a.json;
  }
  std::string file() { return read_file(data / "state.json"); }
};

}  // namespace

TEST(StateFileGolden, GeneratedStateThroughEveryCommandThatAnswersTheState) {
  TempDir tmp;
  ASSERT_TRUE(write_atomic(tmp.path() / "state.json", generated_state()).ok());
  const std::string written = read_file(tmp.path() / "state.json");
  expect_golden("generated.state.json", written);

  Walk w(written);
  expect_golden("generated.get_app_state.json", w.answer("get_app_state"));
  expect_golden("generated.ignore_project.json", w.answer("ignore_project", R"({"path":"/home/dev/src/p2\n"})"));
  expect_golden("generated.ignore_project.state.json", w.file());
  expect_golden("generated.unignore_project.json", w.answer("unignore_project", R"({"path":"/home/dev/src/p1"})"));
  expect_golden("generated.unignore_project.state.json", w.file());

  w.next_scan = {{"p0", "/home/dev/src/p0"}, {"p2", "/home/dev/src/p2\n"}, {"new \u00e9", "/home/dev/other/new"}};
  expect_golden("generated.set_dev_root.json", w.answer("set_dev_root", R"({"path":"/home/dev/other"})"));
  expect_golden("generated.set_dev_root.state.json", w.file());
  expect_golden("generated.scan_projects.json", w.answer("scan_projects"));
  expect_golden("generated.scan_projects.state.json", w.file());

  // Start-up with the file the commands left: the same state, answered and written again.
  const std::string last = w.file();
  w.load();
  expect_golden("generated.scan_projects.json", w.answer("get_app_state"));
  (void)w.answer("ignore_project", R"({"path":"/home/dev/src/p0"})");
  (void)w.answer("unignore_project", R"({"path":"/home/dev/src/p0"})");
  EXPECT_TRUE(w.file() == last);
}

TEST(StateFileGolden, HandWrittenFileLoadsAnswersAndIsWrittenBack) {
  Walk w(kHandWrittenFile);
  expect_golden("handwritten.get_app_state.json", w.answer("get_app_state"));
  expect_golden("handwritten.ignore_project.json", w.answer("ignore_project", R"({"path":"/r/a"})"));
  expect_golden("handwritten.ignore_project.state.json", w.file());
}

TEST(StateFileGolden, PlainHandWrittenFileLoadsAnswersAndIsWrittenBack) {
  Walk w(plain_hand_written_file());
  expect_golden("handwritten_plain.get_app_state.json", w.answer("get_app_state"));
  expect_golden("handwritten_plain.ignore_project.state.json", (w.answer("ignore_project", R"({"path":"/r/a"})"), w.file()));
}
