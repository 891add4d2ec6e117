// The state file is written by a direct writer; its text must be exactly that of the JSON
// library's pretty printer over the ordered state record.
#include <gtest/gtest.h>
#include <random>

#include "store.h"
#include "test_support.h"

using namespace quarn;

namespace {

// Held values come from the JSON reader, so they are valid UTF-8; typed fields (paths, ids) may
// hold any bytes.
bool is_valid_utf8_for_json(const std::string& s) {
  try {
    (void)json(s).dump();
    return true;
  } catch (const json::exception&) {
    return false;
  }
}

std::string reference(const AppState& s) { return dump_pretty(app_state_to_json(s)); }

std::string random_text(std::mt19937& rng) {
  static const std::vector<std::string> pieces = {
      "a", "Z", " ", "\"", "\\", "\n", "\t", "\r", "\b", "\f", std::string(1, '\x01'), std::string(1, '\x1f'),
      "\x7f", "\u00e9", "\u20ac", "\U0001F600", "/", "\xff", "\xc3", "\xe2\x82", "{", "]", ":", ",", ""};
  std::string out;
  int n = static_cast<int>(rng() % 4 == 0 ? rng() % 60 : rng() % 6);  // long ones cross 8-byte words
  for (int i = 0; i < n; ++i) out += pieces[rng() % pieces.size()];
  return out;
}

json random_value(std::mt19937& rng, int depth) {
  switch (rng() % (depth > 3 ? 6 : 8)) {
    case 0: return nullptr;
    case 1: return rng() % 2 == 0;
    case 2: return static_cast<int64_t>(rng()) - (1ll << 31);
    case 3: return static_cast<uint64_t>(rng()) * 4294967296ull + rng();
    case 4: {
      static const double floats[] = {0.5, -0.0, 1e300, 3.14159, 1.0, 2.5e-8, 123456789.125, -7.0};
      return floats[rng() % 8];
    }
    case 5: {
      std::string s = random_text(rng);
      return is_valid_utf8_for_json(s) ? json(s) : json("plain");
    }
    case 6: {
      json a = json::array();
      int n = static_cast<int>(rng() % 4);
      for (int i = 0; i < n; ++i) a.push_back(random_value(rng, depth + 1));
      return a;
    }
    default: {
      json o = json::object();
      int n = static_cast<int>(rng() % 4);
      for (int i = 0; i < n; ++i) {
        std::string k = random_text(rng);
        o[is_valid_utf8_for_json(k) ? k : "k"] = random_value(rng, depth + 1);
      }
      return o;
    }
  }
}

AppState random_state(std::mt19937& rng) {
  AppState s;
  if (rng() % 2) s.dev_root = random_text(rng);
  for (int i = 0, n = static_cast<int>(rng() % 3); i < n; ++i) s.projects.push_back({random_text(rng), random_text(rng)});
  for (int i = 0, n = static_cast<int>(rng() % 3); i < n; ++i) s.ignored.push_back(random_text(rng));
  for (int p = 0, n = static_cast<int>(rng() % 3); p < n; ++p) {
    IssueCache c;
    c.fetched_at = utc_now();
    for (int i = 0, m = static_cast<int>(rng() % 4); i < m; ++i) c.issues.push_back(random_value(rng, 0));
    for (int i = 0, m = static_cast<int>(rng() % 3); i < m; ++i) c.blocked_ids.push_back(random_text(rng));
    c.order = random_value(rng, 1);
    for (int i = 0, m = static_cast<int>(rng() % 3); i < m; ++i) c.archived_ids.push_back(random_text(rng));
    s.issues[random_text(rng)] = c;
  }
  for (int i = 0, n = static_cast<int>(rng() % 2); i < n; ++i) s.agent_sessions[random_text(rng)] = random_value(rng, 0);
  return s;
}

}  // namespace

TEST(StateFileWriter, EmptyAndSmallStates) {
  AppState empty;
  EXPECT_EQ(serialize_state_file(empty), reference(empty));

  AppState s;
  s.dev_root = "/home/\"dev\"";
  s.projects = {{"a", "/r/a"}, {"b\xff", "/r/b\n"}};
  s.ignored = {"/r/x", ""};
  IssueCache empty_cache;
  s.issues["/r/empty"] = empty_cache;
  IssueCache c;
  c.fetched_at = *parse_rfc3339("2026-01-02T03:04:05.123Z");
  c.issues = {json::object(), json::array(), json::parse(R"({"title":"t","id":"x","n":[1,{"b":[]}],"f":1.5})"), 5};
  c.blocked_ids = {"x"};
  c.order = json::parse(R"({"inbox":["x"],"done":[],"ready":{}})");
  c.archived_ids = {"\t"};
  s.issues["/r/a"] = c;
  s.agent_sessions["project:/r/a"] = json::parse(R"({"messages":[{"id":"1","role":"user"}],"cost":0.25,"updatedAt":17})");
  s.agent_sessions["empty"] = json::object();
  EXPECT_EQ(serialize_state_file(s), reference(s));
  EXPECT_EQ(encode_app_state(empty), dump_compact(app_state_to_json(empty)));
  EXPECT_EQ(encode_app_state(s), dump_compact(app_state_to_json(s)));
  EXPECT_EQ(compact_from_state_file(serialize_state_file(s)), dump_compact(app_state_to_json(s)));
}

TEST(StateFileWriter, RandomStatesMatchThePrettyPrinter) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 1000; ++round) {
    AppState s = random_state(rng);
    ASSERT_EQ(serialize_state_file(s), reference(s)) << "round " << round;
  }
}

// The answers' text, written straight from the state or made from the file's text, is that of the
// compact printer over the ordered records.
TEST(StateFileWriter, RandomStatesGiveTheCompactPrintersAnswer) {
  std::mt19937 rng(54321);
  for (int round = 0; round < 1000; ++round) {
    AppState s = random_state(rng);
    const std::string expected = dump_compact(app_state_to_json(s));
    ASSERT_EQ(encode_app_state(s), expected) << "round " << round;
    ASSERT_EQ(compact_from_state_file(serialize_state_file(s)), expected) << "round " << round;
    for (const auto& [path, cache] : s.issues) ASSERT_EQ(encode_issue_cache(cache), dump_compact(issue_cache_to_json(cache)));
  }
}

TEST(StateFileWriter, WriteAtomicWritesTheSameBytesInPieces) {
  // Several pieces of the streamed write, with strings that need escaping across their borders.
  AppState s;
  s.dev_root = "/root";
  for (int p = 0; p < 3; ++p) {
    IssueCache c;
    c.fetched_at = utc_now();
    for (int i = 0; i < 3000; ++i)
      c.issues.push_back(json{{"id", "p" + std::to_string(p) + "-" + std::to_string(i)},
                              {"description", std::string(300, 'x') + "\n\"q\"\t\u00e9"},
                              {"n", i}});
    s.issues["/root/p" + std::to_string(p)] = c;
  }
  quarn::testing::TempDir tmp;
  auto path = tmp.path() / "state.json";
  ASSERT_TRUE(write_atomic(path, s).ok());
  std::string written = quarn::testing::read_file(path);
  EXPECT_GT(written.size(), 2u << 20);
  EXPECT_EQ(written, reference(s));
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "state.json.tmp"));
}
