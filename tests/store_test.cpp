#include "store/store.h"
#include "store/state_reader.h"
#include "store/state_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "shell/logging.h"
#include "test_support.h"
#include "util/errors.h"
#include "util/utf8.h"

using namespace quarn;
using quarn::testing::Gate;
using quarn::testing::read_file;
using quarn::testing::TempDir;
using quarn::testing::write_file;

namespace {

IssueCache sample_cache() {
  IssueCache c;
  c.fetched_at = *parse_rfc3339("2026-01-02T03:04:05.123Z");
  c.issues = {json::parse(R"({"title":"T","id":"qn-1","status":"open"})")};
  c.blocked_ids = {"qn-1"};
  c.order = json::parse(R"({"ready":["qn-1"],"inbox":[],"in_progress":[],"done":[]})");
  c.archived_ids = {"qn-0"};
  return c;
}

}  // namespace

TEST(StoreLoad, MissingFileGivesDefaultAndWritesNothing) {
  TempDir tmp;
  auto dir = tmp.path() / "a" / "b";
  auto store = Store::load(dir);
  ASSERT_TRUE(store.ok()) << store.error();
  EXPECT_EQ((*store)->read(), AppState{});
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  EXPECT_FALSE(std::filesystem::exists(dir / "state.json"));
}

struct LoadCase {
  const char* name;
  const char* text;
  bool readable;
};

TEST(StoreLoad, ReadingRules) {
  const LoadCase cases[] = {
      {"empty object", "{}", true},
      {"only root", R"({"dev_root":"/dev"})", true},
      {"white space around", " \n\t{}\n ", true},
      {"extra keys everywhere",
       R"({"x":1,"projects":[{"name":"a","path":"/a","y":2}],"issues":{"/a":{"fetched_at":"2026-01-01T00:00:00Z","issues":[],"z":3}}})",
       true},
      {"null order", R"({"issues":{"/a":{"fetched_at":"2026-01-01T00:00:00Z","issues":[],"order":null}}})", true},
      {"offset fetched_at", R"({"issues":{"/a":{"fetched_at":"2026-01-01T02:00:00+02:00","issues":[]}}})", true},
      {"duplicate key inside a held issue",
       R"({"issues":{"/a":{"fetched_at":"2026-01-01T00:00:00Z","issues":[{"id":"1","id":"2"}]}}})", true},
      {"trailing garbage", "{} x", false},
      {"not an object", "[]", false},
      {"projects null", R"({"projects":null})", false},
      {"project without path", R"({"projects":[{"name":"a"}]})", false},
      {"project path a number", R"({"projects":[{"name":"a","path":1}]})", false},
      {"cache without fetched_at", R"({"issues":{"/a":{"issues":[]}}})", false},
      {"cache without issues", R"({"issues":{"/a":{"fetched_at":"2026-01-01T00:00:00Z"}}})", false},
      {"fetched_at not rfc3339", R"({"issues":{"/a":{"fetched_at":"yesterday","issues":[]}}})", false},
      {"blocked_ids null", R"({"issues":{"/a":{"fetched_at":"2026-01-01T00:00:00Z","issues":[],"blocked_ids":null}}})",
       false},
      {"ignored with a number", R"({"ignored":["a",1]})", false},
      {"dev_root a number", R"({"dev_root":5})", false},
      {"duplicate top-level key", R"({"dev_root":"/a","dev_root":"/b"})", false},
      {"duplicate project key", R"({"projects":[{"name":"a","path":"/a","path":"/b"}]})", false},
      {"duplicate cache key", R"({"issues":{"/a":{"fetched_at":"2026-01-01T00:00:00Z","issues":[],"issues":[]}}})",
       false},
      {"agent_sessions a list", R"({"agent_sessions":[]})", false},
      {"empty text", "", false},
  };
  for (const auto& c : cases) {
    auto parsed = parse_state_file(c.text);
    EXPECT_EQ(parsed.has_value(), c.readable) << c.name;
  }
}

TEST(StoreLoad, UnknownKeysAreDroppedAndOffsetsConvertedOnWrite) {
  auto parsed = parse_state_file(
      R"({"dev_root":"/d","x":1,"issues":{"/a":{"fetched_at":"2026-01-01T02:00:00.000+02:00","issues":[{"title":"T","id":"1","status":"open"}]}}})");
  ASSERT_TRUE(parsed);
  std::string text = serialize_state_file(*parsed);
  EXPECT_EQ(text.find("\"x\""), std::string::npos);
  EXPECT_NE(text.find("\"fetched_at\": \"2026-01-01T00:00:00Z\""), std::string::npos);
  // Held issue objects come back with sorted keys.
  EXPECT_LT(text.find("\"id\""), text.find("\"status\""));
  EXPECT_LT(text.find("\"status\""), text.find("\"title\""));
}

TEST(StoreLoad, UnreadableContentIsMovedAsideAndDefaultUsed) {
  const struct {
    const char* name;
    std::string text;
    const char* warning;
  } cases[] = {
      {"cut short", R"({"dev_root": "/precious", )", "[WARN] state.json could not be parsed; moved it to "},
      {"a byte that is not UTF-8 in a text",
       "{\"dev_root\":\"/pre\xff"
       "cious\"}",
       "[WARN] state.json is not valid UTF-8; moved it to "},
      {"a sequence cut off at the end", "{\"dev_root\":\"/precious\"}\xc3",
       "[WARN] state.json is not valid UTF-8; moved it to "},
      {"an overlong form",
       "{\"dev_root\":\"/\xc0\xaf"
       "precious\"}",
       "[WARN] state.json is not valid UTF-8; moved it to "},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    write_file(tmp.path() / "state.json", c.text);
    log::set_stdout(false);
    log::open_file(tmp.path() / "logs", "test.log");
    auto store = Store::load(tmp.path());
    ASSERT_TRUE(store.ok()) << c.name << ": " << store.error();
    EXPECT_EQ((*store)->read(), AppState{}) << c.name;
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "state.json")) << c.name;
    int aside = 0;
    for (const auto& e : std::filesystem::directory_iterator(tmp.path())) {
      if (e.path().filename().string().rfind("state.json.corrupt-", 0) == 0) {
        ++aside;
        EXPECT_TRUE(read_file(e.path()) == c.text) << c.name << ": the original bytes";
      }
    }
    EXPECT_EQ(aside, 1) << c.name;
    EXPECT_NE(read_file(tmp.path() / "logs" / "test.log").find(c.warning), std::string::npos) << c.name;
    // The store works from the default state, and its first write makes a new file.
    ASSERT_TRUE((*store)->mutate([](AppState& s) { s.dev_root = "/new"; }).ok());
    EXPECT_EQ(parse_state_file(read_file(tmp.path() / "state.json"))->dev_root, "/new");
  }
}

TEST(StoreLoad, EveryTruncationLoadsOrFallsBackCleanly) {
  AppState state;
  state.dev_root = "/dev/ro\"ot";
  state.projects = {{"a", "/dev/a"}, {"b", "/dev/b"}};
  state.ignored = {"/dev/b"};
  state.issues["/dev/a"] = sample_cache();
  state.agent_sessions["project:/dev/a"] = json::parse(R"({"messages":[],"updatedAt":5})");
  std::string full = serialize_state_file(state);
  for (size_t len = 0; len < full.size(); ++len) {
    auto parsed = parse_state_file(std::string_view(full).substr(0, len));
    EXPECT_FALSE(parsed.has_value()) << "cut at " << len;
  }
  auto whole = parse_state_file(full);
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, state);
}

TEST(StoreFile, GoldenLayout) {
  AppState state;
  state.dev_root = "/home/u/dev";
  state.projects = {{"alpha", "/home/u/dev/alpha"}};
  state.issues["/home/u/dev/alpha"] = sample_cache();
  std::string expected = R"({
  "dev_root": "/home/u/dev",
  "projects": [
    {
      "name": "alpha",
      "path": "/home/u/dev/alpha"
    }
  ],
  "ignored": [],
  "issues": {
    "/home/u/dev/alpha": {
      "fetched_at": "2026-01-02T03:04:05.123Z",
      "issues": [
        {
          "id": "qn-1",
          "status": "open",
          "title": "T"
        }
      ],
      "blocked_ids": [
        "qn-1"
      ],
      "order": {
        "done": [],
        "in_progress": [],
        "inbox": [],
        "ready": [
          "qn-1"
        ]
      },
      "archived_ids": [
        "qn-0"
      ]
    }
  },
  "agent_sessions": {}
})";
  EXPECT_EQ(serialize_state_file(state), expected);
}

TEST(StoreFile, StringEscapesAndNumbers) {
  AppState state;
  state.agent_sessions["k"] = json::parse(
      R"({"s":"q\"b\\\b\f\n\r\t\u0001\u001f é/","big":18446744073709551615,"neg":-9223372036854775808,"f":0.1,"huge":1e300})");
  std::string text = serialize_state_file(state);
  EXPECT_NE(text.find(R"("s": "q\"b\\\b\f\n\r\t\u0001\u001f é/")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("big": 18446744073709551615)"), std::string::npos);
  EXPECT_NE(text.find(R"("neg": -9223372036854775808)"), std::string::npos);
  EXPECT_NE(text.find(R"("f": 0.1)"), std::string::npos);
  auto back = parse_state_file(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->agent_sessions["k"]["huge"].get<double>(), 1e300);
}

TEST(StoreMutate, WritesFileAndLeavesNoTemporary) {
  TempDir tmp;
  auto store = *Store::load(tmp.path());
  auto result = store->mutate([](AppState& s) { s.dev_root = "/x"; });
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->dev_root, "/x");
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "state.json.tmp"));
  std::string text = read_file(tmp.path() / "state.json");
  EXPECT_EQ(text.rfind("{\n  \"dev_root\": \"/x\",\n  \"projects\": [],", 0), 0u) << text;
  EXPECT_NE(text.back(), '\n');
  auto reloaded = *Store::load(tmp.path());
  EXPECT_EQ(reloaded->read().dev_root, "/x");
}

TEST(StoreMutate, WriteFailureKeepsChangeInMemory) {
  TempDir tmp;
  auto store = *Store::load(tmp.path());
  ASSERT_TRUE(store->mutate([](AppState& s) { s.dev_root = "/first"; }).ok());
  std::filesystem::create_directory(tmp.path() / "state.json.tmp");
  auto result = store->mutate([](AppState& s) { s.dev_root = "/second"; });
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), os_error_text(21));
  EXPECT_NE(result.error().find("(os error 21)"), std::string::npos);
  EXPECT_EQ(store->read().dev_root, "/second");
  EXPECT_NE(read_file(tmp.path() / "state.json").find("/first"), std::string::npos);
  // The next successful write persists the remembered change.
  std::filesystem::remove(tmp.path() / "state.json.tmp");
  ASSERT_TRUE(store->mutate([](AppState& s) { s.ignored.push_back("/p"); }).ok());
  auto reloaded = *Store::load(tmp.path());
  EXPECT_EQ(reloaded->read().dev_root, "/second");
}

TEST(StoreMutate, ConcurrentMutationsAllLand) {
  TempDir tmp;
  auto store = *Store::load(tmp.path());
  constexpr int kThreads = 8, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        ASSERT_TRUE(store->mutate([&](AppState& s) { s.ignored.push_back(std::to_string(t * 1000 + i)); }).ok());
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(store->read().ignored.size(), size_t(kThreads * kEach));
  auto reloaded = *Store::load(tmp.path());
  EXPECT_EQ(reloaded->read().ignored.size(), size_t(kThreads * kEach));
}

TEST(StoreMutate, ChangeThatThrowsPoisonsTheLock) {
  TempDir tmp;
  auto store = *Store::load(tmp.path());
  EXPECT_THROW(store->mutate([](AppState&) { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_THROW(store->read(), Unrecoverable);
  try {
    (void)store->mutate([](AppState&) {});
    FAIL() << "mutate on a poisoned lock returned";
  } catch (const Unrecoverable& e) {
    EXPECT_STREQ(e.what(), "store mutex poisoned");
  }
}

TEST(StoreLoad, DeepOrMarkedFilesAreMovedAsideLikeAnyUnreadableOne) {
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The file wraps an order in three levels of its own: root, `issues`, the cache.
  auto with_order = [](const std::string& order) {
    return R"({"issues":{"/p":{"fetched_at":"2026-01-01T00:00:00Z","issues":[],"order":)" + order + "}}}";
  };
  struct Case {
    const char* name;
    std::string text;
    bool loads;
  };
  const Case cases[] = {
      {"an order as deep as a call may carry", with_order(nested(kMaxJsonDepth - 1)), true},
      {"an order deeper than the file allows", with_order(nested(kMaxJsonDepth + 1)), false},
      {"a hundred thousand levels", with_order(nested(100000)), false},
      {"a byte-order mark", "\xEF\xBB\xBF{}", false},
      {"white space around the object", " \n{}\n ", true},
  };
  log::set_stdout(false);
  for (const auto& c : cases) {
    TempDir tmp;
    write_file(tmp.path() / "state.json", c.text);
    auto store = Store::load(tmp.path());
    ASSERT_TRUE(store.ok()) << c.name;
    EXPECT_EQ(std::filesystem::exists(tmp.path() / "state.json"), c.loads) << c.name;
    if (c.loads) continue;
    EXPECT_EQ((*store)->read(), AppState{}) << c.name;
    size_t aside = 0;
    for (const auto& e : std::filesystem::directory_iterator(tmp.path()))
      if (e.path().filename().string().rfind("state.json.corrupt-", 0) == 0) aside += read_file(e.path()) == c.text;
    EXPECT_EQ(aside, 1u) << c.name;
  }
}

TEST(StoreLoad, ARealFileCutAtEveryLengthLoadsOrFallsBackCleanly) {
  AppState state;
  state.dev_root = "/dev/r\xC3\xB6ot";
  state.projects = {{"\xC3\xA4", "/dev/r\xC3\xB6ot/\xC3\xA4"}};
  state.issues["/dev/r\xC3\xB6ot/\xC3\xA4"] = sample_cache();
  state.issues["/dev/r\xC3\xB6ot/\xC3\xA4"].order = *parse_json_limited(R"({"inbox":["x"],"score":-2.0896405e-9})");
  TempDir source;
  auto written = Store(source.path() / "state.json", state).update([](AppState&) {});
  ASSERT_TRUE(written.ok()) << written.error();
  const std::string full = read_file(source.path() / "state.json");
  ASSERT_GT(full.size(), 300u);
  log::set_stdout(false);
  for (size_t len = 0; len <= full.size(); ++len) {
    TempDir tmp;
    const std::string cut = full.substr(0, len);
    write_file(tmp.path() / "state.json", cut);
    auto store = Store::load(tmp.path());
    if (len == full.size()) {
      ASSERT_TRUE(store.ok());
      EXPECT_EQ((*store)->read(), state);
    } else {
      // Cut anywhere, inside a character too (no longer UTF-8 text): the default state, the cut
      // file kept aside.
      ASSERT_TRUE(store.ok()) << "cut at " << len << ": " << store.error();
      EXPECT_EQ((*store)->read(), AppState{}) << "cut at " << len;
      EXPECT_FALSE(std::filesystem::exists(tmp.path() / "state.json")) << "cut at " << len;
      size_t aside = 0;
      for (const auto& e : std::filesystem::directory_iterator(tmp.path()))
        if (e.path().filename().string().rfind("state.json.corrupt-", 0) == 0) aside += read_file(e.path()) == cut;
      EXPECT_EQ(aside, 1u) << "cut at " << len;
    }
  }
}

namespace {

// A state file of `projects` caches of `issues` issues each, written by hand in the compact layout:
// each issue's keys in the order given (a key may come twice, the last one counting), and with
// `repeat_first_path` the first project's cache once more at the end, with other content.
std::string hand_written_state(int projects, int issues, const std::vector<std::string>& keys, bool repeat_first_path) {
  auto cache = [&](int p, const std::string& tag) {
    std::string out = R"({"fetched_at":"2026-01-02T03:04:05+02:00","issues":[)";
    for (int i = 0; i < issues; ++i) {
      if (i) out += ',';
      out += '{';
      for (size_t k = 0; k < keys.size(); ++k) {
        if (k) out += ',';
        const std::string& key = keys[k];
        out += '"' + key + "\":";
        if (key == "id")
          out += "\"p" + std::to_string(p) + "-" + std::to_string(i) + '"';
        else if (key == "priority")
          out += std::to_string(i % 5 - 1);
        else if (key == "score")
          out += "2.5e-7";
        else if (key == "deps")
          out += R"([{"type":"blocks","depends_on_id":"x"},{}])";
        else
          out += "\"" + tag + key + std::string(300, static_cast<char>('a' + (i + static_cast<int>(k)) % 26)) +
                 "\\n\\u0001\"";
      }
      out += '}';
    }
    return out + R"(],"blocked_ids":["b"],"order":{"ready":["p-1"],"inbox":[]},"archived_ids":[]})";
  };
  std::string out = R"({"dev_root":"/dev","projects":[{"path":"/dev/p0","name":"p0"}],"ignored":[],"issues":{)";
  for (int p = 0; p < projects; ++p) {
    if (p) out += ',';
    out += "\"/dev/p" + std::to_string(p) + "\":" + cache(p, "");
  }
  if (repeat_first_path) out += ",\"/dev/p0\":" + cache(0, "again ");
  return out + R"(},"agent_sessions":{"k":{"b":1,"a":[2]}}})";
}

}  // namespace

// A large state file is read with its memory reserved in one step and the first answer's texts
// written while it is read; what it loads, answers and writes back must be what the exact reader
// and the full encoders give, also where the fast reader leaves the file to the exact one halfway.
TEST(StoreLoad, LargeFilesLoadAnswerAndWriteBackAsTheExactReaderAndEncodersGive) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"keys in order", hand_written_state(4, 900, {"deps", "id", "priority", "score", "title"}, false)},
      {"keys out of order and repeated",
       hand_written_state(4, 900, {"title", "id", "score", "title", "priority", "deps"}, false)},
      {"a project's cache twice", hand_written_state(4, 900, {"id", "title"}, true)},
  };
  log::set_stdout(false);
  for (const auto& c : cases) {
    ASSERT_GT(c.text.size(), size_t{1} << 20) << c.name;
    const std::optional<AppState> expected = read_state_file_by_tree(c.text);
    ASSERT_TRUE(expected.has_value()) << c.name;
    ASSERT_EQ(expected->issues.size(), 4u) << c.name;
    for (const auto& [path, cache] : expected->issues) ASSERT_EQ(cache.issues.size(), 900u) << c.name;
    // The file in the layout this program writes as well: that is what a real start reads.
    for (const std::string& text : {c.text, serialize_state_file(*expected)}) {
      TempDir tmp;
      write_file(tmp.path() / "state.json", text);
      auto store = Store::load(tmp.path());
      ASSERT_TRUE(store.ok()) << c.name << ": " << store.error();
      EXPECT_TRUE((*store)->read() == *expected) << c.name;
      EXPECT_TRUE((*store)->encoded() == encode_app_state(*expected)) << c.name;
      ASSERT_TRUE((*store)->update([](AppState&) {}).ok()) << c.name;
      EXPECT_TRUE(read_file(tmp.path() / "state.json") == serialize_state_file(*expected)) << c.name;
    }
  }
}

// A file whose size is not known before it is read (here a pipe, which reports none; in life a
// file that grows between measuring and reading it) is read whole all the same, in steps past
// the measured size.
TEST(StoreLoad, FileLongerThanMeasuredIsReadWhole) {
  TempDir tmp;
  AppState state;
  state.dev_root = "/dev";
  state.issues["/dev/p"] = sample_cache();
  state.issues["/dev/p"].issues.assign(400, json::parse(R"({"id":"qn-1","title":")" + std::string(400, 't') + R"("})"));
  const std::string text = serialize_state_file(state);
  ASSERT_GT(text.size(), size_t{150000});  // several reads of the step's size
  const auto file = tmp.path() / "state.json";
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  std::thread writer([&] {
    std::FILE* out = std::fopen(file.c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
  });
  auto store = Store::load(tmp.path());
  writer.join();
  ASSERT_TRUE(store.ok()) << store.error();
  EXPECT_EQ((*store)->read(), state);
  EXPECT_EQ((*store)->encoded(), encode_app_state(state));
}

// The answer text of the state is kept between changes; every way of changing the state, a
// failed write included, must drop it.
TEST(StoreAnswer, KeptTextFollowsEveryChange) {
  TempDir tmp;
  auto store = *Store::load(tmp.path());
  auto expected = [&] { return dump_compact(app_state_to_json(store->read())); };
  EXPECT_EQ(store->encoded(), expected());

  auto answered = store->mutate_encoded([](AppState& s) { s.dev_root = "/a"; });
  ASSERT_TRUE(answered.ok()) << answered.error();
  EXPECT_EQ(*answered, expected());
  EXPECT_EQ(store->encoded(), expected());

  ASSERT_TRUE(store->update([](AppState& s) { s.ignored.push_back("/u"); }).ok());
  EXPECT_EQ(store->encoded(), expected());
  ASSERT_TRUE(store->mutate([](AppState& s) { s.issues["/a"] = sample_cache(); }).ok());
  EXPECT_EQ(store->encoded(), expected());

  std::filesystem::create_directory(tmp.path() / "state.json.tmp");
  EXPECT_FALSE(store->mutate_encoded([](AppState& s) { s.dev_root = "/failed"; }).ok());
  EXPECT_NE(store->encoded().find("/failed"), std::string::npos);
  EXPECT_FALSE(store->update([](AppState& s) { s.ignored.clear(); }).ok());
  EXPECT_EQ(store->encoded(), expected());

  EXPECT_EQ(store->encoded_if([](const AppState& s) { return s.dev_root == "/other"; }), std::nullopt);
  EXPECT_EQ(store->encoded_if([](const AppState& s) { return s.dev_root == "/failed"; }), expected());
}

TEST(StoreAnswer, ChangedStateOfSeveralFilePiecesIsAnsweredWhole) {
  // The answer is made from the file's text while it is written, in pieces of about a megabyte.
  TempDir tmp;
  auto store = *Store::load(tmp.path());
  auto answered = store->mutate_encoded([](AppState& s) {
    for (int p = 0; p < 3; ++p) {
      IssueCache c = sample_cache();
      for (int i = 0; i < 3000; ++i)
        c.issues.push_back(json{{"id", "p-" + std::to_string(i)}, {"d", std::string(300, 'x') + "\n\"q\": \\ \u00e9"}});
      s.issues["/p" + std::to_string(p)] = c;
    }
  });
  ASSERT_TRUE(answered.ok()) << answered.error();
  EXPECT_GT(answered->size(), 2u << 20);
  EXPECT_TRUE(*answered == dump_compact(app_state_to_json(store->read())));
}

namespace {

std::vector<uint64_t> versions_of(Store& store) {
  return store.with_issue_versions([](const AppState&, const std::vector<uint64_t>& v) { return v; });
}

CacheChange set_issues(std::vector<json> issues) {
  return [issues](std::optional<IssueCache>& c) {
    if (!c) c.emplace();
    c->issues = issues;
    return CacheChanged{.issues = true, .rest = false};
  };
}

}  // namespace

// Search trusts the counts: equal counts must mean equal issue lists. Each way of changing the
// state is checked for which counts it leaves and which it renews.
TEST(StoreIssueVersions, CountsFollowTheIssueListsAndNothingElse) {
  TempDir tmp;
  auto store = *Store::load(tmp.path());
  ASSERT_TRUE(store->update_cache("/a", set_issues({json{{"id", "a-1"}}})).ok());
  ASSERT_TRUE(store->update_cache("/b", set_issues({json{{"id", "b-1"}}})).ok());
  ASSERT_TRUE(store->update_cache("/c", set_issues({})).ok());
  std::set<uint64_t> seen;
  auto remember = [&](const std::vector<uint64_t>& v) { seen.insert(v.begin(), v.end()); };

  enum class Expect { Same, OnlyB, AllNew };
  const struct {
    const char* what;
    std::function<void()> change;
    Expect expect;
  } cases[] = {
      {"a board order",
       [&] {
         (void)store->update_cache("/b", [](std::optional<IssueCache>& c) {
           c->order = json{{"ready", {"b-1"}}};
           return CacheChanged{.issues = false, .rest = true};
         });
       },
       Expect::Same},
      {"a change that changes nothing",
       [&] { (void)store->update_cache("/b", [](std::optional<IssueCache>&) { return CacheChanged{}; }); },
       Expect::Same},
      {"an ignored project",
       [&] { (void)store->change_registry([](RegistryEdit& e) { e.ignored().push_back("/a"); }); }, Expect::Same},
      {"a new root", [&] { (void)store->change_registry([](RegistryEdit& e) { e.dev_root() = "/r"; }); }, Expect::Same},
      {"a read", [&] { (void)store->encoded(); }, Expect::Same},
      {"an issue list",
       [&] {
         (void)store->update_cache("/b", set_issues({json{{"id", "b-2"}}}));
       },
       Expect::OnlyB},
      {"an issue list whose write fails",
       [&] {
         std::filesystem::create_directory(tmp.path() / "state.json.tmp");
         EXPECT_FALSE(store->update_cache("/b", set_issues({json{{"id", "b-3"}}})).ok());
         std::filesystem::remove(tmp.path() / "state.json.tmp");
       },
       Expect::OnlyB},
      {"a change of any part", [&] { (void)store->update([](AppState&) {}); }, Expect::AllNew},
  };
  for (const auto& c : cases) {
    const auto before = versions_of(*store);
    remember(before);
    c.change();
    const auto after = versions_of(*store);
    ASSERT_EQ(after.size(), 3u) << c.what;
    for (size_t i = 0; i < 3; ++i) {
      const bool renewed = c.expect == Expect::AllNew || (c.expect == Expect::OnlyB && i == 1);
      if (renewed) {
        EXPECT_EQ(seen.count(after[i]), 0u) << c.what << ": cache " << i << " got a count given before";
      } else {
        EXPECT_EQ(after[i], before[i]) << c.what << ": cache " << i;
      }
    }
  }

  // A cache dropped by a rescan takes its count along; one made again at its path gets a new one,
  // as does a cache in another store.
  remember(versions_of(*store));
  const uint64_t a = versions_of(*store)[0];
  ASSERT_TRUE(
      store->change_registry([](RegistryEdit& e) { e.drop_caches_if([](const std::string& p) { return p == "/b"; }); })
          .ok());
  EXPECT_EQ(versions_of(*store), (std::vector<uint64_t>{a, versions_of(*store)[1]}));
  EXPECT_EQ(store->read().issues.count("/b"), 0u);
  ASSERT_TRUE(store->update_cache("/b", set_issues({json{{"id", "b-3"}}})).ok());
  EXPECT_EQ(seen.count(versions_of(*store)[1]), 0u);
  remember(versions_of(*store));
  TempDir other_dir;
  auto other = *Store::load(other_dir.path());
  ASSERT_TRUE(other->update_cache("/b", set_issues({json{{"id", "b-3"}}})).ok());
  EXPECT_EQ(seen.count(versions_of(*other)[0]), 0u);
}

TEST(StoreCacheChange, CreatesChangesAndRemovesOneCacheAndAnswersIt) {
  TempDir tmp;
  auto store = *Store::load(tmp.path());
  ASSERT_TRUE(store->change_registry([](RegistryEdit& e) { e.ignored() = {"/keep"}; }).ok());
  auto created = store->update_cache_encoded("/a", [](std::optional<IssueCache>& c) {
    EXPECT_FALSE(c.has_value());
    c = sample_cache();
    return CacheChanged{.issues = true, .rest = true};
  });
  ASSERT_TRUE(created.ok()) << created.error();
  EXPECT_EQ(*created, encode_issue_cache(sample_cache()));
  auto changed = store->update_cache_encoded("/a", [](std::optional<IssueCache>& c) {
    EXPECT_TRUE(c == sample_cache()) << "the change is given the stored cache";
    c->archived_ids.clear();
    return CacheChanged{.issues = false, .rest = true};
  });
  IssueCache expected = sample_cache();
  expected.archived_ids.clear();
  EXPECT_EQ(*changed, encode_issue_cache(expected));
  EXPECT_EQ(store->read().issues.at("/a"), expected);
  EXPECT_EQ(store->read().ignored, std::vector<std::string>{"/keep"});
  EXPECT_EQ(parse_state_file(read_file(tmp.path() / "state.json")), store->read());

  auto removed = store->update_cache_encoded("/a", [](std::optional<IssueCache>& c) {
    c.reset();
    return CacheChanged{.issues = true, .rest = true};
  });
  EXPECT_EQ(*removed, "null");
  EXPECT_TRUE(store->read().issues.empty());
  EXPECT_EQ(store->encoded(), encode_app_state(store->read()));
  EXPECT_EQ(parse_state_file(read_file(tmp.path() / "state.json")), store->read());
}

TEST(SameText, ValuesEqualAsJsonButWrittenOtherwiseDiffer) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {R"({"a":1,"b":[true,null,"x"]})", R"({"b":[true,null,"x"],"a":1})", true},
      {"1", "1.0", false},
      {"0.0", "-0.0", false},
      {"0.5", "0.5", true},
      {"-1", "-1", true},
      {R"({"a":1})", R"({"a":1,"b":1})", false},
      {R"({"a":1})", R"({"b":1})", false},
      {R"(["x"])", R"(["y"])", false},
      {"[[]]", "[{}]", false},
      {R"("a")", R"("a")", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_text(json::parse(c.a), json::parse(c.b)), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(same_text(json::parse(c.b), json::parse(c.a)), c.same) << c.b << " / " << c.a;
  }
  // Whatever same_text calls the same is written the same.
  for (const auto& c : cases) {
    if (c.same) {
      EXPECT_EQ(dump_compact(json::parse(c.a)), dump_compact(json::parse(c.b)));
    }
  }
}

namespace {

// Load hooks that hold the making of the held issue list of `project_path` until `gate` opens.
StoreLoadHooks holding_list_of(std::string project_path, Gate& gate) {
  StoreLoadHooks hooks;
  hooks.before_issue_list = [project_path = std::move(project_path), &gate](const std::string& path) {
    if (path == project_path) gate.pass();
  };
  return hooks;
}

// Three caches of a few issues, in the file this program writes.
AppState three_caches() {
  AppState state;
  state.dev_root = "/dev";
  state.projects = {{"a", "/dev/a"}, {"b", "/dev/b"}, {"c", "/dev/c"}};
  for (const char* path : {"/dev/a", "/dev/b", "/dev/c"}) {
    IssueCache cache = sample_cache();
    for (int i = 0; i < 5; ++i)
      cache.issues.push_back(
          json{{"id", std::string(path) + "-" + std::to_string(i)}, {"priority", i - 2}, {"n", {1.5, nullptr}}});
    state.issues[path] = cache;
  }
  state.agent_sessions["k"] = json{{"a", 1}};
  return state;
}

}  // namespace

// The load leaves the held issue lists to threads that make them after it has returned. The first
// answer does not wait for them; every other use of the store does, and then sees the whole state:
// each use is tried while one cache's list is held back.
TEST(StoreLoadIssueLists, UsesWhileTheListsAreMadeWaitForThemAndSeeTheWholeState) {
  const AppState state = three_caches();
  AppState ignored = state;
  ignored.ignored.push_back("/x");
  const struct {
    const char* name;
    std::function<void(Store&)> use;
    const AppState& after;
  } cases[] = {
      {"read", [&](Store& s) { EXPECT_EQ(s.read(), state); }, state},
      {"with_state", [&](Store& s) { EXPECT_TRUE(s.with_state([&](const AppState& seen) { return seen == state; })); },
       state},
      {"with_issue_versions",
       [&](Store& s) {
         s.with_issue_versions([&](const AppState& seen, const std::vector<uint64_t>& versions) {
           EXPECT_EQ(seen, state);
           EXPECT_EQ(versions.size(), 3u);
           return 0;
         });
       },
       state},
      {"encoded_if",
       [&](Store& s) {
         EXPECT_EQ(s.encoded_if([&](const AppState& seen) { return seen == state; }), encode_app_state(state));
       },
       state},
      {"update",
       [&](Store& s) {
         ASSERT_TRUE(s.update([](AppState&) {}).ok());
         EXPECT_EQ(read_file(s.file()), serialize_state_file(state));
       },
       state},
      {"change_registry",
       [&](Store& s) {
         auto answer = s.change_registry([](RegistryEdit& e) { e.ignored().push_back("/x"); });
         ASSERT_TRUE(answer.ok()) << answer.error();
         EXPECT_EQ(*answer, encode_app_state(ignored));
         EXPECT_EQ(read_file(s.file()), serialize_state_file(ignored));
       },
       ignored},
      {"update_cache_encoded",
       [&](Store& s) {
         auto answer = s.update_cache_encoded("/dev/b", [](std::optional<IssueCache>&) { return CacheChanged{}; });
         ASSERT_TRUE(answer.ok()) << answer.error();
         EXPECT_EQ(*answer, encode_issue_cache(state.issues.at("/dev/b")));
       },
       state},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    write_file(tmp.path() / "state.json", serialize_state_file(state));
    Gate gate;
    auto store = Store::load(tmp.path(), holding_list_of("/dev/a", gate));
    ASSERT_TRUE(store.ok()) << store.error();
    EXPECT_EQ((*store)->encoded(), encode_app_state(state)) << c.name;
    std::atomic<bool> finished{false};
    std::thread user([&] {
      c.use(**store);
      finished = true;
    });
    // Time for a use that does not wait to end; one that waits cannot end before the gate opens.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(finished) << c.name << " did not wait for the issue lists";
    gate.open();
    user.join();
    EXPECT_EQ((*store)->read(), c.after) << c.name;
    EXPECT_EQ((*store)->encoded(), encode_app_state(c.after)) << c.name;
  }
}

// A fault while the load makes the answer texts of the lists ends the load with it, as a load
// that made everything at once did, and leaves the file as it is; a fault while the held lists are
// made afterwards stops every later use of the store, the first answer included, as a change that
// threw would, and is logged.
TEST(StoreLoadIssueLists, FaultsWhileTheListsAreMadeStopTheLoadOrEveryLaterUse) {
  const std::string text = serialize_state_file(three_caches());
  auto fail_at_b = [](const std::string& path) {
    if (path == "/dev/b") throw std::bad_alloc();
  };
  log::set_stdout(false);
  {
    TempDir tmp;
    write_file(tmp.path() / "state.json", text);
    StoreLoadHooks hooks;
    hooks.before_issue_text = fail_at_b;
    EXPECT_THROW((void)Store::load(tmp.path(), hooks), std::bad_alloc);
    EXPECT_EQ(read_file(tmp.path() / "state.json"), text);
  }
  TempDir tmp;
  write_file(tmp.path() / "state.json", text);
  log::open_file(tmp.path() / "logs", "test.log");
  StoreLoadHooks hooks;
  hooks.before_issue_list = fail_at_b;
  auto store = Store::load(tmp.path(), hooks);
  ASSERT_TRUE(store.ok()) << store.error();
  Store& s = **store;
  EXPECT_THROW((void)s.read(), Unrecoverable);
  EXPECT_THROW((void)s.encoded(), Unrecoverable);
  EXPECT_THROW((void)s.with_state([](const AppState&) { return 0; }), Unrecoverable);
  EXPECT_THROW((void)s.update([](AppState& a) { a.dev_root = "/changed"; }), Unrecoverable);
  EXPECT_THROW((void)s.update_cache("/dev/a", [](std::optional<IssueCache>&) { return CacheChanged{}; }),
               Unrecoverable);
  EXPECT_EQ(read_file(tmp.path() / "state.json"), text);
  EXPECT_NE(read_file(tmp.path() / "logs" / "test.log")
                .find("[ERROR] the issue lists of state.json could not be made: std::bad_alloc"),
            std::string::npos);
}

// A store let go while its issue lists are still being made waits for the list being made and
// drops the rest.
TEST(StoreLoadIssueLists, AStoreLetGoWhileItsListsAreMadeEndsCleanly) {
  TempDir tmp;
  const std::string text = serialize_state_file(three_caches());
  write_file(tmp.path() / "state.json", text);
  Gate gate;
  auto store = Store::load(tmp.path(), holding_list_of("/dev/a", gate));
  ASSERT_TRUE(store.ok()) << store.error();
  (void)(*store)->encoded();
  std::atomic<bool> gone{false};
  std::thread owner([&gone, held = std::move(*store)]() mutable {
    held.reset();
    gone = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  gate.open();
  owner.join();
  EXPECT_TRUE(gone);
  EXPECT_EQ(read_file(tmp.path() / "state.json"), text);
}

// The answer texts of the lists are written straight from the parsed file; they must be the
// texts of the held values a load that reads everything at once makes, for values of every kind.
TEST(StoreLoadIssueLists, AnswerTextsOfTheListsAreThoseOfTheHeldValues) {
  const char* issues[] = {
      R"({"b":1,"a":2})",
      R"({"a":{"y":1,"x":[{"d":1,"c":2}]},"b":[]})",
      R"({"a":1,"a":2})",
      R"({"z":{"k":1,"k":{"q":2,"p":1}}})",
      R"({"n":-0,"f":1.0,"e":1e300,"u":18446744073709551615,"i":-9223372036854775808,"s":-2.0896405e-9,"z":0})",
      R"({"s":"\u00e9\n\"\\\/\u0001\ud83d\ude00\u007f","t":"","ключ":"ü"})",
      R"({"empty":{},"list":[],"deep":[[[]],{}],"null":null,"t":true,"f":false})",
      R"([3,{"b":0,"a":0}])",
      R"("just a string")",
      "null",
  };
  // Strings with a byte to escape (or one just outside the escaped range) at every place around
  // the widths the writer scans at once.
  std::vector<std::string> cases(std::begin(issues), std::end(issues));
  for (const char* special : {"\\u001f", " ", "\\u007f", "\\\"", "\\\\", "\\n", "\u00e9"}) {
    std::string issue = "{";
    for (size_t at = 0; at < 40; ++at) {
      if (at) issue += ',';
      issue += "\"k" + std::to_string(100 + at) + "\":\"" + std::string(at, 'x') + special + std::string(40 - at, 'y') +
               "\"";
    }
    cases.push_back(issue + "}");
  }
  for (const std::string& issue : cases) {
    const std::string text =
        std::string(R"({"dev_root":"/dev","issues":{"/dev/b":{"fetched_at":"2026-01-01T00:00:00Z","issues":[)") +
        issue + "," + issue + R"(]},"/dev/a":{"fetched_at":"2026-01-01T00:00:00Z","issues":[)" + issue +
        R"(],"order":{"b":[],"a":{"y":1,"x":2}}}}})";
    const std::optional<AppState> expected = read_state_file_direct(text);
    ASSERT_TRUE(expected.has_value()) << issue;
    TempDir tmp;
    write_file(tmp.path() / "state.json", text);
    auto store = Store::load(tmp.path());
    ASSERT_TRUE(store.ok()) << issue << ": " << store.error();
    const std::string answer = (*store)->encoded();
    EXPECT_EQ(answer, encode_app_state(*expected)) << issue;
    EXPECT_EQ(answer, dump_compact(app_state_to_json(*expected))) << issue;
    EXPECT_TRUE((*store)->read() == *expected) << issue;
    EXPECT_EQ((*store)->encoded(), encode_app_state(*expected)) << issue;
    ASSERT_TRUE((*store)->update([](AppState&) {}).ok()) << issue;
    EXPECT_EQ(read_file(tmp.path() / "state.json"), serialize_state_file(*expected)) << issue;
  }
}

// The file's texts of the issue lists are made by the load's threads from the parsed file, so that
// the first write after a start need not make those of every cache again. A write of one cache's
// board order, the first after the load, must write the file that the held values give, for issue
// values of every kind; and so must the write of a changed issue list after it.
TEST(StoreLoadIssueLists, TheFirstWriteAfterALoadWritesTheFileOfTheHeldValues) {
  const std::string issues =
      R"({"b":1,"a":{"y":[{"d":1,"c":2}],"x":[]}},{"a":1,"a":2},{"n":-0,"f":1.0,"e":1e300,"u":18446744073709551615,)"
      R"("i":-9223372036854775808,"s":-2.0896405e-9},{"s":"\u00e9\n\"\\\/\u0001\ud83d\ude00\u007f","ключ":"ü"},)"
      R"({"empty":{},"list":[],"deep":[[[]],{}],"null":null,"t":true},[3,{"b":0,"a":0}],"just a string",null)";
  const std::string text =
      R"({"dev_root":"/dev","issues":{"/dev/b":{"fetched_at":"2026-01-01T00:00:00Z","issues":[)" + issues +
      R"(]},"/dev/a":{"fetched_at":"2026-01-01T00:00:00Z","issues":[)" + issues +
      R"(,{"id":"a-1"}],"order":{"b":[],"a":{"y":1,"x":2}}},"/dev/c":{"fetched_at":"2026-01-01T00:00:00Z","issues":[]}}})";
  std::optional<AppState> expected = read_state_file_direct(text);
  ASSERT_TRUE(expected.has_value());
  const json order = json::parse(R"({"inbox":["a-1"],"ready":[]})");
  AppState state = *expected;
  TempDir tmp;
  write_file(tmp.path() / "state.json", text);
  auto store = Store::load(tmp.path());
  ASSERT_TRUE(store.ok()) << store.error();
  Status written = (*store)->update_cache("/dev/a", [&](std::optional<IssueCache>& cache) {
    cache->order = order;
    return CacheChanged{.issues = false, .rest = true};
  });
  ASSERT_TRUE(written.ok()) << written.error();
  state.issues.at("/dev/a").order = order;
  EXPECT_EQ(read_file(tmp.path() / "state.json"), serialize_state_file(state));

  written = (*store)->update_cache("/dev/b", [](std::optional<IssueCache>& cache) {
    cache->issues.pop_back();
    return CacheChanged{.issues = true, .rest = false};
  });
  ASSERT_TRUE(written.ok()) << written.error();
  state.issues.at("/dev/b").issues.pop_back();
  EXPECT_EQ(read_file(tmp.path() / "state.json"), serialize_state_file(state));
  EXPECT_EQ((*store)->encoded(), encode_app_state(state));
}

namespace {

// Runs `use` on a thread of its own while the gate holds the load's threads back, and gives
// whether it ended before the gate was opened; the gate is open afterwards either way.
bool ends_while_held(Gate& held, const std::function<void()>& use) {
  Gate ended;
  std::thread user([&] {
    use();
    ended.open();
  });
  const bool ended_first = ended.wait();
  held.open();
  user.join();
  return ended_first;
}

}  // namespace

// A change of the board state needs none of the held issue lists: while they are still being made
// it is applied and written at once, each write holds every cache's issues and every change made
// before it, the answer between the writes shows them, and the held lists, put in place later,
// keep them.
TEST(StoreLoadIssueLists, BoardStateChangesWhileTheListsAreMadeAreWrittenWholeAndInOrder) {
  const AppState loaded = three_caches();
  TempDir tmp;
  write_file(tmp.path() / "state.json", serialize_state_file(loaded));
  Gate gate;
  auto store = Store::load(tmp.path(), holding_list_of("/dev/a", gate));
  ASSERT_TRUE(store.ok()) << store.error();
  Store& s = **store;
  const json first_order = json::parse(R"({"inbox":["/dev/b-1"],"ready":["/dev/b-0"]})");
  const json second_order = json::parse(R"({"done":["/dev/b-2"]})");
  AppState expected = loaded;
  std::vector<std::string> files, answers;
  const bool ended = ends_while_held(gate, [&] {
    auto write = [&](const std::string& path, const BoardChange& change) {
      Status written = s.update_board_state(path, change);
      ASSERT_TRUE(written.ok()) << written.error();
      files.push_back(read_file(s.file()));
    };
    write("/dev/b", [&](BoardState& board) { board.order = first_order; });
    write("/dev/a", [](BoardState& board) { board.archived_ids = {"/dev/a-4", "/dev/a-4"}; });
    answers.push_back(s.encoded());
    write("/dev/b", [&](BoardState& board) { board.order = second_order; });
    answers.push_back(s.encoded());
    write("/dev/new", [](BoardState& board) { board.archived_ids = {"x"}; });
  });
  ASSERT_TRUE(ended) << "the board state's changes waited for the held issue lists";
  ASSERT_EQ(files.size(), 4u);
  expected.issues.at("/dev/b").order = first_order;
  EXPECT_EQ(files[0], serialize_state_file(expected));
  expected.issues.at("/dev/a").archived_ids = {"/dev/a-4", "/dev/a-4"};
  EXPECT_EQ(files[1], serialize_state_file(expected));
  EXPECT_EQ(answers[0], encode_app_state(expected));
  expected.issues.at("/dev/b").order = second_order;
  EXPECT_EQ(files[2], serialize_state_file(expected));
  EXPECT_EQ(answers[1], encode_app_state(expected));
  // A project without a cache gets an empty one, fetched when it was made.
  auto on_disk = parse_state_file(files[3]);
  ASSERT_TRUE(on_disk.has_value());
  ASSERT_EQ(on_disk->issues.count("/dev/new"), 1u);
  IssueCache made;
  made.fetched_at = on_disk->issues.at("/dev/new").fetched_at;
  made.archived_ids = {"x"};
  expected.issues["/dev/new"] = made;
  EXPECT_EQ(files[3], serialize_state_file(expected));

  EXPECT_EQ(s.read(), expected);
  EXPECT_EQ(s.encoded(), encode_app_state(expected));
  // A change of an issue list after the load writes the others' lists as they were loaded.
  ASSERT_TRUE(s.update_cache("/dev/c", [](std::optional<IssueCache>& cache) {
                 cache->issues.pop_back();
                 return CacheChanged{.issues = true, .rest = false};
               }).ok());
  expected.issues.at("/dev/c").issues.pop_back();
  EXPECT_EQ(read_file(s.file()), serialize_state_file(expected));
  EXPECT_EQ(s.encoded(), encode_app_state(expected));
}

// The file's texts of the lists come before the held lists: a change of the board state that
// arrives while one of them is still being made waits for it (or makes what is left itself), and
// never writes a file without that cache's issues.
TEST(StoreLoadIssueLists, ABoardStateChangeBeforeTheFileTextsAreMadeWritesThemWhole) {
  const AppState loaded = three_caches();
  for (const char* held_back : {"/dev/a", "/dev/b", "/dev/c"}) {
    TempDir tmp;
    write_file(tmp.path() / "state.json", serialize_state_file(loaded));
    Gate gate;
    StoreLoadHooks hooks;
    hooks.before_file_text = [&gate, held_back](const std::string& path) {
      if (path == held_back) gate.pass();
    };
    auto store = Store::load(tmp.path(), hooks);
    ASSERT_TRUE(store.ok()) << store.error();
    std::thread writer([&] {
      EXPECT_TRUE((*store)->update_board_state("/dev/b", [](BoardState& board) { board.order = nullptr; }).ok());
    });
    // Gives the write time to come while the text is held back; the file is checked either way.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gate.open();
    writer.join();
    AppState expected = loaded;
    expected.issues.at("/dev/b").order = nullptr;
    EXPECT_EQ(read_file(tmp.path() / "state.json"), serialize_state_file(expected)) << held_back;
    EXPECT_EQ((*store)->read(), expected) << held_back;
  }
}

// A fault while a file text of the lists is made stops a change of the board state as it stops
// every other use, and leaves the file as it was.
TEST(StoreLoadIssueLists, AFaultWhileTheFileTextsAreMadeStopsABoardStateChange) {
  const std::string text = serialize_state_file(three_caches());
  log::set_stdout(false);
  TempDir tmp;
  write_file(tmp.path() / "state.json", text);
  StoreLoadHooks hooks;
  hooks.before_file_text = [](const std::string& path) {
    if (path == "/dev/c") throw std::bad_alloc();
  };
  auto store = Store::load(tmp.path(), hooks);
  ASSERT_TRUE(store.ok()) << store.error();
  EXPECT_THROW((void)(*store)->update_board_state("/dev/a", [](BoardState& board) { board.archived_ids = {"x"}; }),
               Unrecoverable);
  EXPECT_THROW((void)(*store)->read(), Unrecoverable);
  EXPECT_EQ(read_file(tmp.path() / "state.json"), text);
}
