// The bytes of every answer that carries the whole state, and of the state file, for one generated
// state walked through the project commands and a reload. The expected bytes were recorded from
// the encoders and readers of an earlier, slower build; faster ones must give the same bytes.
//
// To record them again (only when a change of the bytes is meant): QUARN_RECORD_GOLDEN=1.
#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "commands/app.h"
#include "commands/board.h"
#include "commands/issues.h"
#include "sessions_prune.h"
#include "setup.h"
#include "store/compact_text.h"
#include "store/state_writer.h"
#include "store/store.h"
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
  static const std::vector<std::string> pieces = {"a",
                                                  "Z",
                                                  " ",
                                                  "\"",
                                                  "\\",
                                                  "\n",
                                                  "\t",
                                                  "\r",
                                                  "\b",
                                                  "\f",
                                                  std::string(1, '\x01'),
                                                  std::string(1, '\x1f'),
                                                  "\x7f",
                                                  "\u00e9",
                                                  "\u20ac",
                                                  "\U0001F600",
                                                  "/",
                                                  "{",
                                                  "]",
                                                  ":",
                                                  ",",
                                                  ": ",
                                                  "\u2028",
                                                  "word"};
  std::string out;
  int n = static_cast<int>(rng() % 3 == 0 ? rng() % 40 : rng() % 6);
  for (int i = 0; i < n; ++i) out += pieces[rng() % pieces.size()];
  if (allow_invalid && rng() % 5 == 0) out += "\xff\xc3";
  return out;
}

json value(std::mt19937& rng, int depth) {
  switch (rng() % (depth > 3 ? 6 : 8)) {
    case 0:
      return nullptr;
    case 1:
      return rng() % 2 == 0;
    case 2:
      return static_cast<int64_t>(rng()) - (1ll << 31);
    case 3:
      return static_cast<uint64_t>(rng()) * 4294967296ull + rng();
    case 4: {
      static const double floats[] = {0.5, -0.0, 1e300, 3.14159, 1.0, 2.5e-8, 123456789.125, -7.0, 1e16, 0.0001};
      return floats[rng() % 10];
    }
    case 5:
      return text(rng, false);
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

// A value that set_board_order takes: null, or some of the four columns, each a list of id texts.
json board_order(std::mt19937& rng) {
  if (rng() % 5 == 0) return nullptr;
  json order = json::object();
  for (const char* column : {"inbox", "ready", "in_progress", "done"}) {
    if (rng() % 4 == 0) continue;
    json ids = json::array();
    for (int i = 0, n = static_cast<int>(rng() % 4); i < n; ++i) ids.push_back(text(rng, false));
    order[column] = ids;
  }
  return order;
}

json issue(std::mt19937& rng, const std::string& id) {
  json i = {
      {"id", id}, {"title", text(rng, false)}, {"status", rng() % 2 ? "open" : "closed"}, {"priority", rng() % 5}};
  if (rng() % 2) i["description"] = text(rng, false);
  if (rng() % 2) i["extra"] = value(rng, 1);
  return i;
}

AppState generated_state() {
  std::mt19937 rng(20261215);
  AppState s;
  s.dev_root = "/home/dev/\"src\"";
  for (int p = 0; p < 4; ++p)
    s.projects.push_back({"p" + std::to_string(p) + text(rng, true), "/home/dev/src/p" + std::to_string(p)});
  s.ignored = {"/home/dev/src/p1", text(rng, true)};
  for (int p = 0; p < 4; ++p) {
    IssueCache c;
    c.fetched_at = UtcTime{} + std::chrono::seconds(1700000000 + p) + std::chrono::microseconds(p * 1500);
    for (int i = 0, n = p == 3 ? 0 : 6; i < n; ++i)
      c.issues.push_back(issue(rng, "p" + std::to_string(p) + "-" + std::to_string(i)));
    if (p == 1) c.issues.push_back(value(rng, 0));
    if (p != 2) c.blocked_ids = {"p" + std::to_string(p) + "-1", text(rng, true)};
    if (p == 0) c.order = json{{"inbox", {"p0-1"}}, {"ready", json::array()}, {"done", {"p0-2", "p0-3"}}};
    if (p == 1) c.order = value(rng, 1);
    if (p % 2 == 0) c.archived_ids = {"p" + std::to_string(p) + "-0"};
    s.issues["/home/dev/src/p" + std::to_string(p)] = c;
  }
  s.issues["/elsewhere/" + text(rng, true)] = IssueCache{};
  s.agent_sessions["project:/home/dev/src/p0"] =
      json{{"sdkSessionId", nullptr},
           {"cost", 0.25},
           {"updatedAt", 1700000000123},
           {"messages", {{{"id", "1"}, {"role", "user"}, {"content", text(rng, false)}}}}};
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
  for (const std::string cut : {"\\ud800x\\udc00", "\"big\": 123456789012345678901234567890, "})
    t.erase(t.find(cut), cut.size());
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
    shell->ctx.registry.manage<ProjectScanner>(
        std::make_shared<ProjectScanner>(ProjectScanner{[this](const std::string&) {
          return ScanResult{next_scan, true};
        }}));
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
  expect_golden("handwritten_plain.ignore_project.state.json",
                (w.answer("ignore_project", R"({"path":"/r/a"})"), w.file()));
}

namespace {

// One step of a write sequence: it changes the state through one of the ways the commands do, and
// gives the text a command answering the cache would give, or nothing.
using Step = std::function<std::optional<std::string>(Walk&, std::mt19937&)>;

std::vector<std::string> cache_paths(Walk& w) {
  std::vector<std::string> paths;
  for (const auto& [path, cache] : w.store->read().issues) paths.push_back(path);
  return paths;
}

std::string some_path(Walk& w, std::mt19937& rng) {
  auto paths = cache_paths(w);
  // Now and then a project without a cache, so that a write creates one.
  if (paths.empty() || rng() % 6 == 0) return "/home/dev/src/new" + std::to_string(rng() % 3) + text(rng, false);
  return paths[rng() % paths.size()];
}

// A refreshed issue list: the same issues, or with one changed in a way that changes its text
// only slightly (including values equal as JSON yet written differently), one added or one gone.
std::vector<json> refreshed(const std::vector<json>& issues, std::mt19937& rng) {
  std::vector<json> out = issues;
  switch (rng() % 6) {
    case 0:
      break;
    case 1:
      if (!out.empty() && out[0].is_object()) out[0]["title"] = text(rng, false);
      break;
    case 2:
    case 5: {
      // Values equal as JSON, written differently.
      static const json equal_values[] = {0.0, -0.0, 1, 1.0, 1u};
      json& first = out.empty() ? out.emplace_back(json::object()) : out[0];
      if (first.is_object()) first["n"] = equal_values[rng() % 5];
      break;
    }
    case 3:
      out.push_back(issue(rng, "r-" + std::to_string(rng() % 100)));
      break;
    case 4:
      if (!out.empty()) out.erase(out.begin() + static_cast<std::ptrdiff_t>(rng() % out.size()));
      break;
  }
  return out;
}

bool same_issue_texts(const std::vector<json>& a, const std::vector<json>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!same_text(a[i], b[i])) return false;
  return true;
}

std::string cache_answer(Walk& w, const std::string& path) {
  auto issues = w.store->read().issues;
  auto it = issues.find(path);
  return it == issues.end() ? "null" : encode_issue_cache(it->second);
}

const std::vector<std::pair<const char*, Step>>& steps() {
  static const std::vector<std::pair<const char*, Step>> table = {
      {"set_board_order",
       [](Walk& w, std::mt19937& rng) -> std::optional<std::string> {
         json args = {{"projectPath", some_path(w, rng)}, {"order", board_order(rng)}};
         EXPECT_EQ(w.answer("set_board_order", args.dump()), "null");
         return std::nullopt;
       }},
      {"set_archived_ids",
       [](Walk& w, std::mt19937& rng) -> std::optional<std::string> {
         json args = {{"projectPath", some_path(w, rng)}, {"ids", {text(rng, false), "p0-1"}}};
         EXPECT_EQ(w.answer("set_archived_ids", args.dump()), "null");
         return std::nullopt;
       }},
      {"refresh",
       [](Walk& w, std::mt19937& rng) -> std::optional<std::string> {
         // As the refresh stores a new cache: issues, blocked ids and fetch time new, order and
         // archived ids carried.
         std::string path = some_path(w, rng);
         auto stored = w.store->update_cache_encoded(path, [&](std::optional<IssueCache>& old) {
           IssueCache fresh;
           fresh.fetched_at = UtcTime{} + std::chrono::milliseconds(1700000000000 + rng() % 100000);
           fresh.issues = refreshed(old ? old->issues : std::vector<json>{}, rng);
           fresh.blocked_ids = {text(rng, true)};
           if (old) {
             fresh.order = old->order;
             fresh.archived_ids = old->archived_ids;
           }
           bool same = old && same_issue_texts(old->issues, fresh.issues);
           old = std::move(fresh);
           return CacheChanged{.issues = !same, .rest = true};
         });
         EXPECT_TRUE(stored.ok()) << stored.error();
         EXPECT_TRUE(*stored == cache_answer(w, path));
         return std::nullopt;
       }},
      {"one issue shown",
       [](Walk& w, std::mt19937& rng) -> std::optional<std::string> {
         std::string path = some_path(w, rng);
         auto issues = w.store->read().issues;
         json shown = issue(rng, "p" + std::to_string(rng() % 4) + "-" + std::to_string(rng() % 6));
         if (auto it = issues.find(path); it != issues.end() && !it->second.issues.empty() && rng() % 2)
           shown = it->second.issues[0];  // the same issue again: nothing changes
         EXPECT_TRUE(
             w.store->update_cache(path, [&](std::optional<IssueCache>& c) { return update_cached_issue(c, shown); })
                 .ok());
         return std::nullopt;
       }},
      {"cache removed",
       [](Walk& w, std::mt19937& rng) -> std::optional<std::string> {
         std::string path = some_path(w, rng);
         auto stored = w.store->update_cache_encoded(path, [](std::optional<IssueCache>& c) {
           c.reset();
           return CacheChanged{.issues = true, .rest = true};
         });
         EXPECT_EQ(*stored, "null");
         return std::nullopt;
       }},
      {"ignore_project",
       [](Walk& w, std::mt19937& rng) -> std::optional<std::string> {
         return w.answer(rng() % 2 ? "ignore_project" : "unignore_project", json{{"path", some_path(w, rng)}}.dump());
       }},
      {"rescan",
       [](Walk& w, std::mt19937& rng) -> std::optional<std::string> {
         // The next scan finds some of the projects with caches: the others' caches are dropped.
         w.next_scan.clear();
         for (const auto& path : cache_paths(w))
           if (rng() % 4) w.next_scan.push_back({"n" + text(rng, true), path});
         if (rng() % 3 == 0) (void)w.answer("set_dev_root", json{{"path", "/home/dev/" + text(rng, false)}}.dump());
         return w.answer("scan_projects");
       }},
      {"any-part change",
       [](Walk& w, std::mt19937& rng) -> std::optional<std::string> {
         EXPECT_TRUE(w.store->update([&](AppState& s) { s.agent_sessions[text(rng, false)] = value(rng, 0); }).ok());
         return std::nullopt;
       }},
  };
  return table;
}

}  // namespace

// The answers and the file are put together from kept texts of their parts, each made again only
// when a write changed it: after any sequence of writes they must hold exactly what the full
// encoders give for the state.
TEST(StateFileGolden, WriteSequencesAnswerAndWriteWhatTheFullEncodersGive) {
  TempDir tmp;
  ASSERT_TRUE(write_atomic(tmp.path() / "state.json", generated_state()).ok());
  for (unsigned seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed);
    Walk w(read_file(tmp.path() / "state.json"));
    const auto& table = steps();
    for (int i = 0; i < 60; ++i) {
      const auto& [name, step] = table[rng() % table.size()];
      SCOPED_TRACE(std::string("seed ") + std::to_string(seed) + ", step " + std::to_string(i) + ": " + name);
      std::optional<std::string> answered = step(w, rng);
      const AppState now = w.store->read();
      const std::string expected = encode_app_state(now);
      if (answered) {
        ASSERT_TRUE(*answered == expected);
      }
      ASSERT_TRUE(w.answer("get_app_state") == expected);
      ASSERT_TRUE(w.file() == serialize_state_file(now));
      if (i % 20 == 19) {
        // Start-up with the file: the same text again (typed texts that were not UTF-8 come back
        // repaired, as they were written).
        const std::string file = w.file();
        w.load();
        ASSERT_TRUE(serialize_state_file(w.store->read()) == file);
        ASSERT_TRUE(w.answer("get_app_state") == compact_from_state_file(file));
      }
    }
  }
}

// A write whose file write fails keeps its change in memory: the answers show it, and the next
// write that succeeds puts it into the file.
TEST(StateFileGolden, AFailedWriteIsAnsweredAndWrittenWithTheNext) {
  TempDir tmp;
  ASSERT_TRUE(write_atomic(tmp.path() / "state.json", generated_state()).ok());
  Walk w(read_file(tmp.path() / "state.json"));
  std::filesystem::create_directory(w.data / "state.json.tmp");
  Answer failed = w.shell->call("set_board_order", R"({"projectPath":"/home/dev/src/p2","order":{"ready":["x"]}})");
  EXPECT_FALSE(failed.ok);
  auto refreshed = w.store->update_cache("/home/dev/src/p0", [](std::optional<IssueCache>& c) {
    c->issues.pop_back();
    return CacheChanged{.issues = true, .rest = false};
  });
  EXPECT_FALSE(refreshed.ok());
  EXPECT_TRUE(w.answer("get_app_state") == encode_app_state(w.store->read()));
  EXPECT_NE(w.answer("get_app_state").find(R"("order":{"ready":["x"]})"), std::string::npos);
  std::filesystem::remove(w.data / "state.json.tmp");
  (void)w.answer("ignore_project", R"({"path":"/x"})");
  EXPECT_TRUE(w.file() == serialize_state_file(w.store->read()));
}
