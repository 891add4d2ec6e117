/*
 * These tests cover the command dispatcher, which looks up a call by its exact name and gives the
 * body an ArgReader over the call's JSON arguments. The body runs either inline or as a task on
 * another thread. Each case builds a throwaway TestShell and turns its main loop until the call's
 * resolve callback fires, so task answers that come back through that loop are awaited. The tests
 * also cover unknown names, missing shared objects, a store left poisoned by a failed mutation, a
 * nesting limit on arguments, and error text that is not valid UTF-8. The same file tests how app
 * state is encoded, how keys are sorted, the shortest text for a float, and RFC 3339 parsing and
 * formatting.
 */
#include "dispatch.h"

#include <gtest/gtest.h>
#include <thread>

#include "setup.h"
#include "store/store.h"
#include "test_support.h"
#include "util/errors.h"

using namespace quarn;
using quarn::testing::TempDir;
using quarn::testing::TestShell;

namespace {

// Dispatches `args_json` to a one-command dispatcher whose body echoes what the reader decoded.
Answer decode_with(const std::function<json(const ArgReader&)>& read, const std::optional<std::string>& args_json,
                   Runs runs = Runs::Inline) {
  TempDir tmp;
  TestShell shell(tmp.path());
  // A fresh dispatcher holds only the probe command, so the decoding under test is the only thing
  // that runs.
  Dispatcher d;
  d.add("probe", runs,
        [&](ShellContext&, const ArgReader& args) -> Result<std::string> { return dump_compact(read(args)); });
  std::optional<Answer> answer;
  Call call;
  call.name = "probe";
  if (args_json) call.args = json::parse(*args_json);
  call.resolve = [&](Answer a) { answer = std::move(a); };
  EXPECT_TRUE(d.dispatch(shell.ctx, std::move(call)));
  // A Runs::Task body answers through the main loop, so the loop must turn before the answer
  // exists.
  shell.main.run_until([&] { return answer.has_value(); });
  // An unanswered call yields a failed answer with a visible marker instead of throwing from
  // value().
  return answer.value_or(Answer{false, "\"unanswered\""});
}

json opt_to_json(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

struct DecodeCase {
  const char* name;
  std::function<json(const ArgReader&)> read;
  const char* args;  // nullptr: the call carries raw bytes
  bool ok;
  const char* expect;  // the answer's JSON text on success, a fragment of the error on failure
};

}  // namespace

// Each case runs both inline and as a task, so both paths must decode the arguments and word their
// errors the same way.
TEST(Dispatch, ArgumentKinds) {
  auto text = [](const ArgReader& a) { return json(a.text("path")); };
  auto opt_text = [](const ArgReader& a) { return opt_to_json(a.opt_text("reason")); };
  auto count = [](const ArgReader& a) {
    auto c = a.opt_count("topK");
    return c ? json(*c) : json(nullptr);
  };
  auto any = [](const ArgReader& a) { return a.any("order"); };
  auto list = [](const ArgReader& a) { return json(a.text_list("ids")); };
  // text needs a string. opt_text reads null, a missing key and arguments that are not an object
  // as absent, but refuses any other type. opt_count takes only non-negative whole numbers. any
  // returns the value with its keys sorted, so {"b":1,"a":[2]} comes back as {"a":[2],"b":1}.
  // text_list needs an array made only of strings.
  const DecodeCase cases[] = {
      {"text", text, R"({"path":"/a"})", true, R"("/a")"},
      {"text missing", text, R"({})", false, "missing required key path"},
      {"text null", text, R"({"path":null})", false, "invalid args `path` for command `probe`"},
      {"text given a number", text, R"({"path":5})", false, "integer `5`, expected a string"},
      {"extra keys ignored", text, R"({"path":"/a","other":1})", true, R"("/a")"},
      {"arguments not an object", text, R"([1,2])", false, "missing required key path"},
      {"raw bytes", text, nullptr, false, "expected a JSON value"},
      {"optional text", opt_text, R"({"reason":"done"})", true, R"("done")"},
      {"optional text null", opt_text, R"({"reason":null})", true, "null"},
      {"optional text missing", opt_text, R"({})", true, "null"},
      {"optional text of non-object arguments", opt_text, R"("x")", true, "null"},
      {"optional text given a bool", opt_text, R"({"reason":true})", false, "expected a string"},
      {"count 8", count, R"({"topK":8})", true, "8"},
      {"count null", count, R"({"topK":null})", true, "null"},
      {"count missing", count, R"({})", true, "null"},
      {"count negative", count, R"({"topK":-1})", false, "invalid args `topK`"},
      {"count fractional", count, R"({"topK":2.5})", false, "invalid args `topK`"},
      {"count as text", count, R"({"topK":"8"})", false, "invalid args `topK`"},
      {"any value", any, R"({"order":{"b":1,"a":[2]}})", true, R"({"a":[2],"b":1})"},
      {"any value null", any, R"({"order":null})", true, "null"},
      {"any value missing", any, R"({})", false, "missing required key order"},
      {"list of texts", list, R"({"ids":["a","b"]})", true, R"(["a","b"])"},
      {"list with a number", list, R"({"ids":["a",1]})", false, "invalid args `ids`"},
      {"list null", list, R"({"ids":null})", false, "invalid args `ids`"},
  };
  for (const auto& c : cases) {
    for (Runs runs : {Runs::Inline, Runs::Task}) {
      Answer a = decode_with(c.read, c.args ? std::optional<std::string>(c.args) : std::nullopt, runs);
      EXPECT_EQ(a.ok, c.ok) << c.name << ": " << a.json;
      if (c.ok)
        EXPECT_EQ(a.json, c.expect) << c.name;
      else
        EXPECT_NE(json::parse(a.json).get<std::string>().find(c.expect), std::string::npos) << c.name << ": " << a.json;
    }
  }
}

namespace {
struct Input {
  std::string title;
  std::optional<std::string> description;
  std::optional<std::vector<std::string>> deps;
};
Input decode_input(const json& o) {
  // Only the title is required, while the description and deps may be missing or null.
  return Input{field_text(o, "title"), field_opt_text(o, "description"), field_opt_text_list(o, "deps")};
}
json input_to_json(const Input& in) {
  return json{{"title", in.title},
              {"description", opt_to_json(in.description)},
              {"deps", in.deps ? json(*in.deps) : json(nullptr)}};
}
}  // namespace

// A record is read either as an object by field name, where extra keys are ignored, or as an array
// in the listed field order. The array ["T","D"] gives title T, description D and deps null, and
// four entries for three fields fails with an invalid length.
TEST(Dispatch, RecordsAsObjectsOrArrays) {
  auto read = [](const ArgReader& a) {
    return input_to_json(a.record<Input>("input", {"title", "description", "deps"}, decode_input));
  };
  const DecodeCase cases[] = {
      {"object", read, R"({"input":{"title":"T","deps":["a"],"x":1}})", true,
       R"({"deps":["a"],"description":null,"title":"T"})"},
      {"array of fields", read, R"({"input":["T","D"]})", true, R"({"deps":null,"description":"D","title":"T"})"},
      {"object without title", read, R"({"input":{"description":"D"}})", false, "missing field `title`"},
      {"array too long", read, R"({"input":["T","D",[],4]})", false, "invalid length"},
      {"deps not a list", read, R"({"input":{"title":"T","deps":"a"}})", false, "expected a sequence"},
      {"record missing", read, R"({})", false, "missing required key input"},
      {"record a string", read, R"({"input":"T"})", false, "expected a record"},
  };
  for (const auto& c : cases) {
    Answer a = decode_with(c.read, std::string(c.args));
    EXPECT_EQ(a.ok, c.ok) << c.name << ": " << a.json;
    if (c.ok)
      EXPECT_EQ(a.json, c.expect) << c.name;
    else
      EXPECT_NE(a.json.find(c.expect), std::string::npos) << c.name << ": " << a.json;
  }
}

// Names are compared by case. An unknown name makes dispatch return false without ever calling
// resolve, and command_not_found_text gives the text for that case.
TEST(Dispatch, NamesMatchExactly) {
  TempDir tmp;
  TestShell shell(tmp.path());
  setup_app(shell.ctx);
  std::optional<Answer> answer;
  Call call{"Get_App_State", json::object(), [&](Answer a) { answer = a; }};
  EXPECT_FALSE(dispatcher().dispatch(shell.ctx, std::move(call)));
  EXPECT_FALSE(answer.has_value());
  EXPECT_TRUE(shell.call("get_app_state", "{}").ok);
  EXPECT_EQ(command_not_found_text("Get_App_State"), "command Get_App_State not found");
}

// Without setup_app the registry holds no Store, so the borrow fails with an error that names both
// the parameter and the command.
TEST(Dispatch, MissingSharedObjectIsRefusedWithItsParameterName) {
  TempDir tmp;
  TestShell shell(tmp.path());  // set-up not run: nothing registered
  Answer a = shell.call("get_app_state", "{}");
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.json.find("`store`"), std::string::npos) << a.json;
  EXPECT_NE(a.json.find("`get_app_state`"), std::string::npos) << a.json;
}

// The task body runs off the main thread while resolve runs on it. The error text, with its quotes
// and newline, comes back unchanged as a JSON string.
TEST(Dispatch, BodyErrorsArriveVerbatimAndTaskAnswersOnTheMainThread) {
  TempDir tmp;
  TestShell shell(tmp.path());
  Dispatcher d;
  std::thread::id main_id = std::this_thread::get_id(), body_id, answer_id;
  d.add("fails", Runs::Task, [&](ShellContext&, const ArgReader&) -> Result<std::string> {
    body_id = std::this_thread::get_id();
    return err("qn failed: \"quoted\"\nline");
  });
  std::optional<Answer> answer;
  ASSERT_TRUE(d.dispatch(shell.ctx, Call{"fails", json::object(), [&](Answer a) {
                                           answer_id = std::this_thread::get_id();
                                           answer = a;
                                         }}));
  shell.main.run_until([&] { return answer.has_value(); });
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(json::parse(answer->json).get<std::string>(), "qn failed: \"quoted\"\nline");
  EXPECT_NE(body_id, main_id);
  EXPECT_EQ(answer_id, main_id);
}

TEST(Dispatch, PoisonedStoreInATaskIsAnsweredWithTheFault) {
  TempDir tmp;
  TestShell shell(tmp.path());
  setup_app(shell.ctx);
  // A mutation whose function throws leaves the store poisoned for every later borrow.
  auto store = shell.ctx.registry.get<Store>();
  EXPECT_THROW(store->mutate([](AppState&) { throw std::runtime_error("holder failed"); }), std::runtime_error);
  Dispatcher d;
  std::atomic<bool> body_ran{false};
  d.add("reads_store", Runs::Task, [&](ShellContext& ctx, const ArgReader& args) -> Result<std::string> {
    body_ran = true;
    borrow<Store>(ctx, args, "store")->read();
    return std::string("null");
  });
  std::optional<Answer> answer;
  ASSERT_TRUE(d.dispatch(shell.ctx, Call{"reads_store", json::object(), [&](Answer a) { answer = a; }}));
  // The body stopped at the poisoned lock, and the caller still hears why.
  shell.main.run_until([&] { return answer.has_value(); }, 5000);
  EXPECT_TRUE(body_ran);
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->ok);
  EXPECT_NE(answer->json.find("store mutex poisoned"), std::string::npos) << answer->json;
  // Other calls still work.
  EXPECT_TRUE(shell.call("get_home_dir", "{}").ok);
}

TEST(DispatchDeathTest, PoisonedStoreInAnInlineCommandEndsTheProgram) {
  // The threadsafe style starts a fresh copy of the test binary for the child instead of forking
  // this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Inside an inline command, the same poisoned store ends the whole process with exit code 101
  // and the poisoned-mutex message on stderr, instead of an error answer.
  EXPECT_EXIT(
      {
        TempDir tmp;
        TestShell shell(tmp.path());
        setup_app(shell.ctx);
        auto store = shell.ctx.registry.get<Store>();
        try {
          (void)store->mutate([](AppState&) { throw std::runtime_error("holder failed"); });
        } catch (...) {
        }
        shell.call("get_app_state", "{}");
      },
      ::testing::ExitedWithCode(101), "store mutex poisoned");
}

TEST(Encoding, AppStateIsCompactTypedAndSorted) {
  AppState s;
  s.dev_root = "/r";
  s.projects = {{"p", "/r/p"}};
  IssueCache c;
  c.fetched_at = *parse_rfc3339("2026-03-04T05:06:07Z");
  c.issues = {json::parse(R"({"z":{"b":1,"a":2},"id":"x","arr":[{"d":1,"c":2}]})")};
  s.issues["/r/p"] = c;
  // The top-level fields keep a fixed order, starting with dev_root and projects, while the issue
  // objects inside have their keys sorted. Fields never set come out as [] or null.
  EXPECT_EQ(
      dump_compact(app_state_to_json(s)),
      R"({"dev_root":"/r","projects":[{"name":"p","path":"/r/p"}],"ignored":[],"issues":{"/r/p":{"fetched_at":"2026-03-04T05:06:07Z","issues":[{"arr":[{"c":2,"d":1}],"id":"x","z":{"a":2,"b":1}}],"blocked_ids":[],"order":null,"archived_ids":[]}},"agent_sessions":{}})");
}

TEST(Encoding, KeysSortByUtf8Bytes) {
  json v = json::parse(R"({"é":1,"Z":2,"a":3,"_":4})");
  // Keys are sorted by their bytes: "Z" (0x5A), then "_" (0x5F), then "a" (0x61), then "é" (0xC3
  // 0xA9).
  EXPECT_EQ(dump_compact(to_ordered(v)), R"({"Z":2,"_":4,"a":3,"é":1})");
}

TEST(Encoding, ShortestFloatText) {
  const std::pair<float, const char*> cases[] = {
      {0.1f, "0.1"},   {1.0f, "1"},
      {-0.5f, "-0.5"}, {0.33333334f, "0.33333334"},
      {1e-7f, "1e-7"}, {3.4028235e38f, "3.4028235e38"},
  };
  // Each text must be the expected shortest form, such as 1e-7 with no plus sign or padded
  // exponent. It must also read back to the same float.
  for (auto [value, text] : cases) {
    EXPECT_EQ(float_text(value), text);
    EXPECT_EQ(std::stof(float_text(value)), value);
  }
}

TEST(Time, Rfc3339Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"2026-01-01T00:00:00Z", "2026-01-01T00:00:00Z"},
      {"2026-01-01T02:00:00+02:00", "2026-01-01T00:00:00Z"},
      {"2025-12-31T23:30:00-01:00", "2026-01-01T00:30:00Z"},
      {"2026-01-01T00:00:00.000Z", "2026-01-01T00:00:00Z"},
      {"2026-01-01T00:00:00.5Z", "2026-01-01T00:00:00.500Z"},
      {"2026-01-01T00:00:00.000123Z", "2026-01-01T00:00:00.000123Z"},
      {"2026-01-01T00:00:00.123456789Z", "2026-01-01T00:00:00.123456789Z"},
      {"2026-01-01t00:00:00z", "2026-01-01T00:00:00Z"},
  };
  // An offset is folded into UTC, a lower-case t and z are accepted, and a fraction of zero is
  // dropped. Other fractions are padded to groups of three digits, so .5 becomes .500 while
  // .000123 keeps its six digits.
  for (auto [in, out] : cases) {
    auto t = parse_rfc3339(in);
    ASSERT_TRUE(t) << in;
    EXPECT_EQ(format_rfc3339(*t), out) << in;
  }
  // A date alone, a time with no zone, February 30, hour 24, an offset without a colon, trailing
  // text and a dot with no digits are all refused.
  for (const char* bad : {"2026-01-01", "2026-01-01T00:00:00", "2026-02-30T00:00:00Z", "2026-01-01T24:00:00Z",
                          "2026-01-01T00:00:00+0200", "2026-01-01T00:00:00Zx", "2026-01-01T00:00:00.Z"})
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
}

TEST(Dispatch, ArgumentsNestedPastTheLimitAreRefusedWithoutRecursion) {
  // A host that read the call with another reader could hand over any depth; the dispatcher
  // refuses it before a reader copies it, for a command that reads no argument as well.
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  struct Case {
    const char* name;
    std::string args;
    bool ok;
  };
  // The object adds one level around the brackets, so kMaxJsonDepth - 1 brackets make exactly
  // kMaxJsonDepth levels and pass, while one more bracket fails.
  const Case cases[] = {
      {"at the limit", R"({"order":)" + nested(kMaxJsonDepth - 1) + "}", true},
      {"one past the limit", R"({"order":)" + nested(kMaxJsonDepth) + "}", false},
      {"a hundred thousand levels", R"({"order":)" + nested(100000) + "}", false},
  };
  for (Runs runs : {Runs::Inline, Runs::Task}) {
    for (const auto& c : cases) {
      TempDir tmp;
      TestShell shell(tmp.path());
      Dispatcher d;
      d.add("probe", runs, [](ShellContext&, const ArgReader&) -> Result<std::string> { return std::string("null"); });
      std::optional<Answer> answer;
      Call call{"probe", json::parse(c.args), [&](Answer a) { answer = std::move(a); }};
      ASSERT_TRUE(d.dispatch(shell.ctx, std::move(call)));
      shell.main.run_until([&] { return answer.has_value(); });
      ASSERT_TRUE(answer) << c.name;
      EXPECT_EQ(answer->ok, c.ok) << c.name;
      if (!c.ok) {
        EXPECT_EQ(json::parse(answer->json).get<std::string>(),
                  "invalid args for command `probe`: nesting deeper than 128 levels");
      }
    }
  }
}

TEST(Dispatch, ErrorAnswersAreAlwaysEncodableAndEveryTaskIsAnswered) {
  TempDir tmp;
  TestShell shell(tmp.path());
  Dispatcher d;
  d.add("bad_text", Runs::Task,
        [](ShellContext&, const ArgReader&) -> Result<std::string> { return err("qn said \xE2\x9C: \xFF"); });
  d.add("throws_odd", Runs::Task, [](ShellContext&, const ArgReader&) -> Result<std::string> { throw 42; });
  d.add("throws_bad_text", Runs::Inline,
        [](ShellContext&, const ArgReader&) -> Result<std::string> { throw std::runtime_error("\xC3"); });
  auto run = [&](const char* name) {
    std::optional<Answer> answer;
    EXPECT_TRUE(d.dispatch(shell.ctx, Call{name, json::object(), [&](Answer a) { answer = std::move(a); }}));
    shell.main.run_until([&] { return answer.has_value(); });
    EXPECT_TRUE(answer) << name;
    return answer.value_or(Answer{true, "null"});
  };
  // Each invalid byte run in the error text, the cut-short sequence and the lone 0xFF, becomes one
  // U+FFFD, so the answer is still valid JSON.
  Answer bad = run("bad_text");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(json::parse(bad.json).get<std::string>(), "qn said \xEF\xBF\xBD: \xEF\xBF\xBD");
  // A thrown value that is not an exception object gets a generic message that names the command.
  Answer odd = run("throws_odd");
  EXPECT_FALSE(odd.ok);
  EXPECT_EQ(json::parse(odd.json).get<std::string>(), "internal error: command throws_odd failed unexpectedly");
  // The message of a runtime_error follows "internal error: ", with its invalid byte replaced by
  // U+FFFD.
  Answer thrown = run("throws_bad_text");
  EXPECT_FALSE(thrown.ok);
  EXPECT_EQ(json::parse(thrown.json).get<std::string>(), "internal error: \xEF\xBF\xBD");
}
