// The state file is written by a direct writer; its text must be exactly that of the JSON
// library's pretty printer over the ordered state record. The answers are written the same way
// and must be the compact printer's text. The file is read by a direct reader, which must read
// every text it decides exactly as the tree reader does.
#include <gtest/gtest.h>
#include <random>

#include "store/compact_text.h"
#include "store/state_reader.h"
#include "store/state_writer.h"
#include "store/store.h"
#include "test_support.h"

using namespace quarn;

namespace {

// Held values come from the JSON reader, so they are valid UTF-8; typed fields (paths, ids) may
// hold any bytes.
bool is_valid_utf8_for_json(const std::string& s) {
  // The library's dump, with its default error handling, throws on a string that is not valid
  // UTF-8, so a dump that completes marks a text that a held value read by the JSON reader could
  // actually contain.
  try {
    (void)json(s).dump();
    return true;
  } catch (const json::exception&) {
    return false;
  }
}

// The expected file text: the state turned into its ordered JSON record and printed by the
// library's pretty printer, which each direct writer result is compared against byte for byte.
std::string reference(const AppState& s) { return dump_pretty(app_state_to_json(s)); }

std::string random_text(std::mt19937& rng) {
  // Every JSON escape, raw control bytes, DEL, two-, three- and four-byte characters, structural
  // characters and an empty piece. The three pieces after "/" are not valid UTF-8 on their own, so
  // texts built from them test the typed fields' handling of raw bytes.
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
                                                  "\xff",
                                                  "\xc3",
                                                  "\xe2\x82",
                                                  "{",
                                                  "]",
                                                  ":",
                                                  ",",
                                                  ""};
  std::string out;
  // One draw in four gives up to 59 pieces, otherwise up to 5. For example, a first draw of 8 (8 %
  // 4 == 0) takes the long branch, and a second draw of 125 gives 125 % 60 = 5 pieces.
  int n = static_cast<int>(rng() % 4 == 0 ? rng() % 60 : rng() % 6);  // long ones cross 8-byte words
  for (int i = 0; i < n; ++i) out += pieces[rng() % pieces.size()];
  return out;
}

json random_value(std::mt19937& rng, int depth) {
  // Past depth 3 only the scalar cases 0 to 5 can be drawn, so arrays and objects stop nesting and
  // the recursion always ends.
  switch (rng() % (depth > 3 ? 6 : 8)) {
    case 0:
      return nullptr;
    case 1:
      return rng() % 2 == 0;
    case 2:
      // mt19937 yields values in [0, 2^32 - 1]. Subtracting 2^31 centres them on zero, giving both
      // negative and positive integers.
      return static_cast<int64_t>(rng()) - (1ll << 31);
    case 3:
      // Two draws make a high and a low 32-bit half. This covers the whole unsigned 64-bit range,
      // including values above the signed maximum.
      return static_cast<uint64_t>(rng()) * 4294967296ull + rng();
    case 4: {
      // Negative zero, values near the double limits and fractions with long decimal forms are the
      // cases where number printing most often differs.
      static const double floats[] = {0.5, -0.0, 1e300, 3.14159, 1.0, 2.5e-8, 123456789.125, -7.0};
      return floats[rng() % 8];
    }
    case 5: {
      std::string s = random_text(rng);
      // A held value that is not valid UTF-8 could never come from the reader, so such a text is
      // swapped for a fixed one rather than skipped.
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
        // Assigning a key that is already present overwrites it, so an object may end up with
        // fewer than n members.
        o[is_valid_utf8_for_json(k) ? k : "k"] = random_value(rng, depth + 1);
      }
      return o;
    }
  }
}

// Typed fields (root, project names and paths, ignored paths, ids, map keys) take raw random
// texts, even ones that are not UTF-8. Only held JSON values are kept to valid UTF-8.
AppState random_state(std::mt19937& rng) {
  AppState s;
  if (rng() % 2) s.dev_root = random_text(rng);
  for (int i = 0, n = static_cast<int>(rng() % 3); i < n; ++i)
    s.projects.push_back({random_text(rng), random_text(rng)});
  for (int i = 0, n = static_cast<int>(rng() % 3); i < n; ++i) s.ignored.push_back(random_text(rng));
  for (int p = 0, n = static_cast<int>(rng() % 3); p < n; ++p) {
    IssueCache c;
    c.fetched_at = utc_now();
    for (int i = 0, m = static_cast<int>(rng() % 4); i < m; ++i) c.issues.push_back(random_value(rng, 0));
    for (int i = 0, m = static_cast<int>(rng() % 3); i < m; ++i) c.blocked_ids.push_back(random_text(rng));
    c.order = random_value(rng, 1);
    for (int i = 0, m = static_cast<int>(rng() % 3); i < m; ++i) c.archived_ids.push_back(random_text(rng));
    // A repeated random path replaces the earlier cache, so the map can hold fewer entries than
    // were drawn.
    s.issues[random_text(rng)] = c;
  }
  for (int i = 0, n = static_cast<int>(rng() % 2); i < n; ++i)
    s.agent_sessions[random_text(rng)] = random_value(rng, 0);
  return s;
}

}  // namespace

TEST(StateFileWriter, EmptyAndSmallStates) {
  AppState empty;
  EXPECT_EQ(serialize_state_file(empty), reference(empty));

  AppState s;
  s.dev_root = "/home/\"dev\"";
  // A byte that is not UTF-8 in a name and a newline in a path: typed fields the writer must still
  // print as the pretty printer does.
  s.projects = {{"a", "/r/a"}, {"b\xff", "/r/b\n"}};
  s.ignored = {"/r/x", ""};
  IssueCache empty_cache;
  // A cache with no fields set, to cover the empty issue list, empty id lists and default order.
  s.issues["/r/empty"] = empty_cache;
  IssueCache c;
  c.fetched_at = *parse_rfc3339("2026-01-02T03:04:05.123Z");
  // Issues are not always objects: an empty object, an empty array, a nested record and a bare
  // number all appear.
  c.issues = {json::object(), json::array(), json::parse(R"({"title":"t","id":"x","n":[1,{"b":[]}],"f":1.5})"), 5};
  c.blocked_ids = {"x"};
  c.order = json::parse(R"({"inbox":["x"],"done":[],"ready":{}})");
  c.archived_ids = {"\t"};
  s.issues["/r/a"] = c;
  s.agent_sessions["project:/r/a"] =
      json::parse(R"({"messages":[{"id":"1","role":"user"}],"cost":0.25,"updatedAt":17})");
  s.agent_sessions["empty"] = json::object();
  EXPECT_EQ(serialize_state_file(s), reference(s));
  EXPECT_EQ(encode_app_state(empty), dump_compact(app_state_to_json(empty)));
  EXPECT_EQ(encode_app_state(s), dump_compact(app_state_to_json(s)));
  // The compact answer text made from the pretty file text alone must equal the compact printer's
  // output for the same state.
  EXPECT_EQ(compact_from_state_file(serialize_state_file(s)), dump_compact(app_state_to_json(s)));
}

TEST(StateFileWriter, RandomStatesMatchThePrettyPrinter) {
  // A fixed seed makes every round reproducible, and the round number is reported on failure.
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
    // Each cache's own encoding is checked as well, since answers about one project carry only
    // that cache.
    for (const auto& [path, cache] : s.issues)
      ASSERT_EQ(encode_issue_cache(cache), dump_compact(issue_cache_to_json(cache)));
  }
}

// 3 caches of 3000 issues, each with a description over 300 bytes, come to more than 9000 × 300 ≈
// 2.7 MB. That is above the 2 MiB (2u << 20 = 2097152) the test requires, so the streamed write
// needs many pieces.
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
  // After a successful write the temporary file must no longer exist under its own name.
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "state.json.tmp"));
}

namespace {

// Small changes that a hand, a crash or a bad disk could make to a state file.
std::string damaged(const std::string& text, std::mt19937& rng) {
  // Structural bytes, the starts of numbers and escapes, a raw control byte, a non-UTF-8 byte,
  // lone surrogate escapes, an integer beyond 64 bits and a byte-order mark.
  static const std::vector<std::string> bytes = {"{",
                                                 "}",
                                                 "[",
                                                 "]",
                                                 "\"",
                                                 "\\",
                                                 ",",
                                                 ":",
                                                 "0",
                                                 "-",
                                                 "e",
                                                 ".",
                                                 " ",
                                                 "\x01",
                                                 "\xff",
                                                 "u",
                                                 "\\ud800",
                                                 "\\udc00",
                                                 "99999999999999999999",
                                                 "\xef\xbb\xbf"};
  std::string t = text;
  // For an empty text the position is 0, which avoids a modulo by zero.
  size_t at = t.empty() ? 0 : rng() % t.size();
  // Four kinds of damage: cut the text off, replace one byte, insert a piece, or repeat the line
  // that holds the chosen position.
  switch (rng() % 4) {
    case 0:
      t.resize(at);
      break;
    case 1:
      t.replace(at, 1, bytes[rng() % bytes.size()]);
      break;
    case 2:
      t.insert(at, bytes[rng() % bytes.size()]);
      break;
    default: {
      // A line repeated: a repeated key in a record, a map or a held object.
      size_t begin = t.rfind('\n', at);
      begin = begin == std::string::npos ? 0 : begin + 1;
      size_t end = t.find('\n', at);
      std::string line = t.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
      // A comma is added so that the copy reads as one more member. For example, the last member
      // `"k": 1` becomes `"k": 1,` inserted above itself, giving a repeated key.
      if (!line.empty() && line.back() != ',') line += ',';
      t.insert(begin, line + "\n");
    }
  }
  return t;
}

}  // namespace

TEST(StateFileReader, RandomStatesAreReadDirectlyAsTheTreeReaderReadsThem) {
  std::mt19937 rng(777);
  for (int round = 0; round < 500; ++round) {
    const std::string text = serialize_state_file(random_state(rng));
    auto direct = read_state_file_direct(text);
    auto tree = read_state_file_by_tree(text);
    // An undamaged file that the writer produced must always be decided by the direct reader,
    // never handed over to the tree reader.
    ASSERT_TRUE(direct.has_value()) << "round " << round << ": the direct reader left a plain file undecided";
    ASSERT_TRUE(tree.has_value()) << "round " << round;
    ASSERT_TRUE(*direct == *tree) << "round " << round;
    // Written again (typed texts that were not UTF-8 are now repaired), it reads back the same.
    ASSERT_TRUE(read_state_file_direct(serialize_state_file(*direct)) == direct) << "round " << round;
  }
}

TEST(StateFileReader, DamagedFilesAreDecidedAsTheTreeReaderDecidesThem) {
  std::mt19937 rng(4242);
  int readable = 0, decided_directly = 0;
  for (int round = 0; round < 4000; ++round) {
    const std::string text = damaged(serialize_state_file(random_state(rng)), rng);
    auto tree = read_state_file_by_tree(text);
    auto direct = read_state_file_direct(text);
    // The direct reader may leave a text undecided. When it does decide, the tree reader must
    // accept the text and give the same state.
    if (direct) {
      ++decided_directly;
      ASSERT_TRUE(tree.has_value()) << "round " << round << ": read directly, refused by the tree reader:\n" << text;
      ASSERT_TRUE(*direct == *tree) << "round " << round << ":\n" << text;
    }
    // The public parse must accept exactly the texts the tree reader accepts, whichever reader
    // decides.
    auto parsed = parse_state_file(text);
    ASSERT_EQ(parsed.has_value(), tree.has_value()) << "round " << round << ":\n" << text;
    if (parsed) {
      ++readable;
      ASSERT_TRUE(*parsed == *tree) << "round " << round;
    }
  }
  // Both kinds of text occur, and the direct reader decides some damaged ones (a repeated held key).
  EXPECT_GT(readable, 100);
  // At least 100 and fewer than 3900 of the 4000 damaged files are readable, so both outcomes are
  // exercised.
  EXPECT_LT(readable, 3900);
  EXPECT_GT(decided_directly, 50);
}

TEST(StateFileReader, WhatOnlyTheTreeReaderDecides) {
  struct Case {
    const char* name;
    const char* text;
    bool readable;
  };
  // Each text here is left undecided by the direct reader. The flag says whether the tree reader
  // accepts it: for a repeated map key only the last value counts, while a repeated root key, a
  // byte-order mark, a number overflowing a double and a raw tab are all refused.
  const Case cases[] = {
      {"lone high surrogate", R"({"dev_root":"\ud800"})", true},
      {"lone low surrogate in a held value", R"({"agent_sessions":{"k":"\udc00x"}})", true},
      {"integer beyond 64 bits", R"({"agent_sessions":{"k":123456789012345678901234567890}})", true},
      {"negative integer beyond 64 bits", R"({"agent_sessions":{"k":-9223372036854775809}})", true},
      {"repeated map key, the last one readable",
       R"({"issues":{"/a":{"fetched_at":"bad","issues":[]},"/a":{"fetched_at":"2026-01-01T00:00:00Z","issues":[]}}})",
       true},
      {"repeated map key, the last one unreadable",
       R"({"issues":{"/a":{"fetched_at":"2026-01-01T00:00:00Z","issues":[]},"/a":5}})", false},
      {"repeated session key", R"({"agent_sessions":{"k":1,"k":2}})", true},
      {"repeated root key", R"({"ignored":[],"ignored":[]})", false},
      {"byte-order mark", "\xef\xbb\xbf{}", false},
      {"number overflowing a double", R"({"agent_sessions":{"k":1e400}})", false},
      {"unescaped tab in a string", "{\"dev_root\":\"a\tb\"}", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_state_file_direct(c.text), std::nullopt) << c.name;
    auto tree = read_state_file_by_tree(c.text);
    EXPECT_EQ(tree.has_value(), c.readable) << c.name;
    auto parsed = parse_state_file(c.text);
    ASSERT_EQ(parsed.has_value(), c.readable) << c.name;
    if (parsed) {
      EXPECT_TRUE(*parsed == *tree) << c.name;
    }
  }
  // Repeated keys of a held value hold the last value, as the tree reader has them.
  auto held = read_state_file_direct(R"({"agent_sessions":{"k":{"a":1,"b":2,"a":[3]}}})");
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->agent_sessions.at("k"), json::parse(R"({"a":[3],"b":2})"));
  EXPECT_TRUE(*held == *read_state_file_by_tree(R"({"agent_sessions":{"k":{"a":1,"b":2,"a":[3]}}})"));
}
