/*
 * Tests the project's JSON reader and writer. parse_json_limited caps nesting depth and reports
 * each failure as UTF-8 text that names the byte, and json_deeper_than measures the depth of a
 * value that is already built. dump_compact, dump_pretty, double_text and float_text write values
 * in fixed forms that read back to the same value. The depth cases build their inputs with
 * nested_arrays and nested_objects, so each limit is tested at its edge and one past it.
 */
#include "util/json.h"

#include <gtest/gtest.h>

#include "util/utf8.h"

using namespace quarn;

namespace {

// Gives `depth` opening brackets and then as many closing ones, so nested_arrays(2) is "[[]]", an
// array `depth` levels deep with an empty array innermost.
std::string nested_arrays(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// {"a":{"a":...{"a":1}}} with `depth` objects.
std::string nested_objects(size_t depth) {
  std::string out;
  for (size_t i = 0; i < depth; ++i) out += R"({"a":)";
  out += "1";
  out += std::string(depth, '}');
  return out;
}

}  // namespace

TEST(JsonRead, NestingLimit) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"arrays at the limit", nested_arrays(kMaxJsonDepth), true},
      {"arrays one past the limit", nested_arrays(kMaxJsonDepth + 1), false},
      {"objects at the limit", nested_objects(kMaxJsonDepth), true},
      {"objects one past the limit", nested_objects(kMaxJsonDepth + 1), false},
      {"a hundred thousand levels", nested_arrays(100000), false},
      {"brackets inside strings do not count", "[\"" + std::string(1000, '[') + "\"]", true},
      {"an escaped quote keeps the string open", R"(["\"[[[[[[", 1])", true},
      {"many siblings are not depth", "[[],[],[],[]]", true},
  };
  for (const auto& c : cases) {
    std::string error;
    auto v = parse_json_limited(c.text, &error);
    // Picks out the one-past-the-limit array case by its text. Its 129th bracket sits at byte 128,
    // counting from zero, which is where the error says the limit of 128 was crossed.
    if (c.text == nested_arrays(kMaxJsonDepth + 1)) {
      EXPECT_EQ(error, "nesting deeper than 128 levels at byte 128");
    }
    EXPECT_EQ(v.has_value(), c.ok) << c.name << ": " << error;
    if (!c.ok) {
      // Every rejected case, arrays or objects, must fail with the depth message and not with some
      // other parse error; find returning 0 means the error text starts with it.
      EXPECT_EQ(error.find("nesting deeper than 128 levels at byte "), 0u) << c.name << ": " << error;
    }
  }
  // The limit is the caller's to choose.
  EXPECT_TRUE(parse_json_limited(nested_arrays(3), nullptr, 3));
  // With a limit of 3, nested_arrays(4) fails while nested_arrays(3) above passes.
  EXPECT_FALSE(parse_json_limited(nested_arrays(4), nullptr, 3));
}

// json_deeper_than measures a value that is already built, so the hundred thousand levels that
// json::parse accepts must be measured without a recursive walk.
TEST(JsonRead, DepthOfABuiltValueWithoutRecursion) {
  auto deep = json::parse(nested_arrays(100000));  // the library's own reader does not recurse
  EXPECT_TRUE(json_deeper_than(deep, kMaxJsonDepth));
  // nested_objects(kMaxJsonDepth) has exactly kMaxJsonDepth levels: it is not deeper than that
  // limit, but it is deeper than one less.
  EXPECT_FALSE(json_deeper_than(*parse_json_limited(nested_objects(kMaxJsonDepth)), kMaxJsonDepth));
  EXPECT_TRUE(json_deeper_than(*parse_json_limited(nested_objects(kMaxJsonDepth)), kMaxJsonDepth - 1));
  // A scalar counts as depth zero, so it is not deeper than a limit of 0.
  EXPECT_FALSE(json_deeper_than(json(5), 0));
}

// Only space, tab, carriage return and newline may surround the value; a byte-order mark before or
// after it, trailing text, and empty input are all rejected.
TEST(JsonRead, OnlyWhiteSpaceAroundTheValue) {
  const std::pair<std::string, bool> cases[] = {
      {" \t\r\n[1] \n", true},    {"\xEF\xBB\xBF[1]", false}, {" \xEF\xBB\xBF[1]", false},
      {"[1]\xEF\xBB\xBF", false}, {"[1] x", false},           {"", false},
  };
  for (const auto& [text, ok] : cases) {
    std::string error;
    EXPECT_EQ(parse_json_limited(text, &error).has_value(), ok) << text << ": " << error;
    EXPECT_TRUE(ok || is_valid_utf8(error)) << error;
  }
  std::string error;
  parse_json_limited("\xEF\xBB\xBF{}", &error);
  EXPECT_EQ(error, "unexpected byte-order mark at byte 0: only white space may surround the value");
}

// Unpaired surrogate escapes, high or low, read as the replacement character and do not fail the
// parse, while a proper pair still reads as one code point.
TEST(JsonRead, LoneSurrogateEscapesReadAsReplacementCharacter) {
  const std::pair<const char*, const char*> cases[] = {
      {R"(["\ud800"])", "\xEF\xBF\xBD"},
      {R"(["a\uDBFFb"])",
       "a\xEF\xBF\xBD"
       "b"},
      {R"(["\udc00"])", "\xEF\xBF\xBD"},
      {R"(["\ud800\ud83d\ude00"])", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},  // a lone one before a pair
      {R"(["\ud83d\ude00"])", "\xF0\x9F\x98\x80"},
      {R"(["\\ud800"])", "\\ud800"},  // an escaped backslash, then plain text
      {R"({"\ud800":1})", nullptr},   // in a key as well
  };
  for (auto [text, expect] : cases) {
    std::string error;
    auto v = parse_json_limited(text, &error);
    ASSERT_TRUE(v) << text << ": " << error;
    // A null expectation marks the key case, which is checked by asking the object whether it
    // holds the replaced key.
    if (expect)
      EXPECT_EQ((*v)[0].get<std::string>(), expect) << text;
    else
      EXPECT_TRUE(v->contains("\xEF\xBF\xBD"));
  }
}

// Error text must give the offset of the offending byte, show a multi-byte character whole, and
// carry none of the library's own exception prefix.
TEST(JsonRead, ErrorTextNamesTheByteAndIsValidUtf8) {
  const std::pair<std::string, const char*> cases[] = {
      {"\xE2\x9C\x97 no tracker database here", "last read: '\xE2\x9C\x97' (at byte 0)"},
      {"\xC3\x84rger", "last read: '\xC3\x84' (at byte 0)"},
      {"[1, \xF0\x9F\x98\x80]", "(at byte 4)"},
      {"[1,", "unexpected end of input; expected '[', '{', or a literal (at byte 3)"},
      {"[1] \xFF", "(at byte 4)"},
  };
  for (const auto& [text, fragment] : cases) {
    std::string error;
    EXPECT_FALSE(parse_json_limited(text, &error));
    EXPECT_TRUE(is_valid_utf8(error)) << error;
    EXPECT_NE(error.find(fragment), std::string::npos) << error;
    EXPECT_EQ(error.find("[json.exception"), std::string::npos) << error;
  }
}

// Each text is parsed, written with dump_compact and read back. The written form drops a plus sign
// and leading exponent zeros, so 1e+16 becomes 1e16 and 1e-07 becomes 1e-7, and it keeps integers
// apart from doubles by writing .0 on doubles.
TEST(JsonWrite, NumberText) {
  // Written, then read back to the same value; the plain range keeps the form it always had.
  const std::pair<const char*, const char*> doubles[] = {
      {"1e-7", "1e-7"},
      {"1e-07", "1e-7"},
      {"1e16", "1e16"},
      {"1e+16", "1e16"},
      {"18446744073709551616", "1.8446744073709552e19"},  // 2^64: past the integers, a float
      {"1e21", "1e21"},
      {"-2.0896405e-9", "-2.0896405e-9"},
      {"1e15", "1e15"},
      {"123456789012345", "123456789012345"},  // an integer stays an integer
      {"123456789012345.0", "123456789012345.0"},
      {"0.1", "0.1"},
      {"1.5", "1.5"},
      {"100.0", "100.0"},
      {"1E2", "100.0"},
      {"0.0001", "0.0001"},
      {"0.00001", "1e-5"},
      {"0.30000000000000004", "0.30000000000000004"},
      {"-0.0", "-0.0"},
      {"0.0", "0.0"},
      {"1.7976931348623157e308", "1.7976931348623157e308"},
      {"5e-324", "5e-324"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
  };
  for (auto [in, out] : doubles) {
    auto v = parse_json_limited(in);
    ASSERT_TRUE(v) << in;
    EXPECT_EQ(dump_compact(*v), out) << in;
    auto back = parse_json_limited(out);
    ASSERT_TRUE(back) << out;
    EXPECT_EQ(*back, *v) << out;
  }
  // NaN and infinity, here from 1e300 squared overflowing, have no JSON number form and are
  // written as null.
  EXPECT_EQ(double_text(std::nan("")), "null");
  EXPECT_EQ(dump_compact(json(1e300 * 1e300)), "null");

  const std::pair<float, const char*> floats[] = {
      {1e-5f, "1e-5"},
      {1e20f, "1e20"},
      {-2.0896405e-9f, "-2.0896405e-9"},
      {0.1f, "0.1"},
      {1.0f, "1"},
      {-0.5f, "-0.5"},
      {0.33333334f, "0.33333334"},
      {1e-7f, "1e-7"},
      {3.4028235e38f, "3.4028235e38"},
  };
  // float_text must give text that std::stof reads back to the identical float; whole floats lose
  // the .0 that doubles keep, so 1.0f gives "1".
  for (auto [value, text] : floats) {
    EXPECT_EQ(float_text(value), text);
    EXPECT_EQ(std::stof(float_text(value)), value) << text;
  }
}

TEST(JsonWrite, LayoutAndStrings) {
  auto v = parse_json_limited(R"({"b":[1,{"c":[]},{}],"a":"q\"\\\n\u0001/é"})");
  ASSERT_TRUE(v);
  // The input had b first, but keys come out sorted with no spaces; the quote, backslash, newline
  // and control character stay escaped, while / and é are written as they are.
  EXPECT_EQ(dump_compact(*v), R"({"a":"q\"\\\n\u0001/é","b":[1,{"c":[]},{}]})");
  // dump_pretty of the ordered copy indents by two spaces and writes an empty array or object as
  // [] or {} on one line.
  EXPECT_EQ(
      dump_pretty(to_ordered(*v)),
      "{\n  \"a\": \"q\\\"\\\\\\n\\u0001/é\",\n  \"b\": [\n    1,\n    {\n      \"c\": []\n    },\n    {}\n  ]\n}");
  // The library's pretty form, for the same value: ours must not drift from it.
  EXPECT_EQ(dump_pretty(to_ordered(*v)), to_ordered(*v).dump(2));
  // Invalid UTF-8 is repaired, never thrown on.
  EXPECT_EQ(dump_compact(json(std::string("a\xC3(b\xFF"))), "\"a\xEF\xBF\xBD(b\xEF\xBF\xBD\"");
}
