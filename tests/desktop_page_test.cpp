// The desktop window's rules for its page: what it may navigate to, which served file a request
// names, the scripts that carry answers and events into the page, and when it composites.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "hosts/desktop/app_origin.h"
#include "hosts/desktop/bridge_script.h"
#include "hosts/desktop/render_policy.h"

using namespace quarn;
using namespace quarn::gtk;

// Each address is judged as a whole. The scheme and host are compared without regard to case, and
// the optional path, query or fragment may follow. Any user info, port, longer host, other host or
// other scheme is refused, and so is the empty text.
TEST(DesktopNavigation, OnlyTheAppsOwnOriginIsAllowed) {
  const struct {
    const char* uri;
    bool allowed;
  } cases[] = {
      {"quarn://app/index.html", true},
      {"quarn://app/", true},
      {"quarn://app", true},
      {"quarn://app?x=1", true},
      {"quarn://app#/project", true},
      {"quarn://app/project?path=%2Fhome%2Fme", true},
      {"QUARN://APP/index.html", true},
      {"quarn://app.evil.example/index.html", false},
      {"quarn://app@evil.example/", false},
      {"quarn://evil@app/", false},
      {"quarn://app:8080/", false},
      {"quarn://other/index.html", false},
      {"quarn:/app/index.html", false},
      {"quarn:app", false},
      {"quarnx://app/", false},
      {"https://app/", false},
      {"https://example.com/", false},
      {"http://localhost:5173/", false},
      {"file:///etc/passwd", false},
      {"about:blank", false},
      {"data:text/html,<p>x</p>", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(navigation_allowed(c.uri), c.allowed) << c.uri;
}

// requested_file decodes percent escapes and returns the path to look up. Empty text and "/" both
// become "/index.html". A bad or cut-short escape, an escape that decodes to a NUL byte, or a path
// that does not start with a slash gives no file at all.
TEST(DesktopServedPath, RequestPathsNameTableEntries) {
  const struct {
    const char* request;
    std::optional<std::string> file;
  } cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/index-1a2b3c4d.js", "/assets/index-1a2b3c4d.js"},
      {"/assets/a%20b.css", "/assets/a b.css"},
      {"/%2e%2E/secret", "/../secret"},  // decoded, then simply not in the table
      {"/x%zz", std::nullopt},
      {"/x%4", std::nullopt},
      {"/x%", std::nullopt},
      {"/x%00y", std::nullopt},
      {"relative", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(requested_file(c.request), c.file) << c.request;
}

// Only the last path segment is checked for a dot. A path whose last segment has no dot is a route
// of the page, while a missing asset or icon with an extension stays missing.
TEST(DesktopServedPath, OnlyExtensionlessPathsFallBackToThePage) {
  EXPECT_TRUE(falls_back_to_page("/project"));
  EXPECT_TRUE(falls_back_to_page("/issue/deep/route"));
  EXPECT_TRUE(falls_back_to_page("/v1.2/board"));  // a dot in an earlier segment does not count
  EXPECT_FALSE(falls_back_to_page("/assets/missing-12345678.js"));
  EXPECT_FALSE(falls_back_to_page("/favicon.ico"));
}

// The arguments are optional and read as JSON null when absent. An id written as 9.0 is accepted
// because it holds a whole number.
TEST(DesktopIpcMessage, ReadsIdCommandAndArguments) {
  auto m = parse_ipc_message(R"({"id":7,"cmd":"set_dev_root","args":{"path":"/dev"}})");
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->id, 7);
  EXPECT_EQ(m->cmd, "set_dev_root");
  EXPECT_EQ(m->args, json::parse(R"({"path":"/dev"})"));

  auto no_args = parse_ipc_message(R"({"id":8,"cmd":"get_app_state"})");
  ASSERT_TRUE(no_args.ok());
  EXPECT_TRUE(no_args->args.is_null());

  auto float_id = parse_ipc_message(R"({"id":9.0,"cmd":"x","args":[1]})");
  ASSERT_TRUE(float_id.ok());
  EXPECT_EQ(float_id->id, 9);
  EXPECT_EQ(float_id->args, json::parse("[1]"));
}

// A message is refused when it is not one JSON object, when its id is not a whole number, or when
// its cmd is absent or not a string. Text after the object is refused as well.
TEST(DesktopIpcMessage, RefusesMessagesWithoutAUsableIdOrName) {
  const char* bad[] = {
      "",
      "not json",
      "[1,2]",
      R"("text")",
      R"({"cmd":"get_app_state"})",
      R"({"id":"1","cmd":"get_app_state"})",
      R"({"id":1.5,"cmd":"get_app_state"})",
      R"({"id":9007199254740993,"cmd":"get_app_state"})",
      R"({"id":1})",
      R"({"id":1,"cmd":42})",
      R"({"id":1,"cmd":"a"} trailing)",
  };
  for (const char* text : bad) EXPECT_FALSE(parse_ipc_message(text).ok()) << text;
}

TEST(DesktopIpcMessage, ARefusedMessageStillNamesTheCallToAnswer) {
  // The deep case wraps 100000 opening and 100000 closing brackets in the args, yet the leading id
  // of 12 must still be found.
  const std::string deep = R"({"id":12,"cmd":"x","args":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  struct Case {
    std::string text;
    std::optional<int64_t> id;
  };
  const std::vector<Case> cases = {
      {R"({"id":5,"cmd":"save_agent_session","args":{"t":"\ud800"}})", 5},  // a lone surrogate
      {R"({"id":6,"cmd":42})", 6},
      {R"({"id":7})", 7},
      {R"({"id":8,"cmd":"x","args":{"a":)", 8},  // cut short
      {R"({"cmd":"x","id":9,"args":{"t":"\udc00"}})", 9},
      {R"({"id":10,"cmd":"a"} trailing)", 10},
      {R"({"id":11.0,"cmd":1})", 11},
      {deep, 12},
      {"", std::nullopt},
      {"not json", std::nullopt},
      {"[1,2]", std::nullopt},
      {R"({"cmd":"x","args":{"id":4}})", std::nullopt},  // only the top level's id counts
      {R"({"id":"1","cmd":1})", std::nullopt},
      {R"({"id":1.5})", std::nullopt},
      {R"({"id":[1],"cmd":1})", std::nullopt},
      {R"({"args":{"t":"\ud800"},"id":3})", std::nullopt},  // the fault comes before the id
  };
  // A lone surrogate is read as U+FFFD, so those messages are no longer refused at all.
  auto lone_surrogate = [](const std::string& text) {
    return text.find("\\ud800") != std::string::npos || text.find("\\udc00") != std::string::npos;
  };
  // The deep case and the lone-surrogate cases are checked only for the id they carry. Every other
  // case must also fail a full parse.
  for (const auto& c : cases) {
    if (c.text != deep && !lone_surrogate(c.text)) {
      EXPECT_FALSE(parse_ipc_message(c.text).ok()) << c.text;
    }
    // The message is cut to 80 characters so that a failure on the deep case stays readable.
    EXPECT_EQ(ipc_message_id(c.text), c.id) << c.text.substr(0, 80);
  }
}

TEST(DesktopIpcMessage, ALoneSurrogateIsReadAsTheReplacementCharacter) {
  auto message = parse_ipc_message(R"({"id":5,"cmd":"save_agent_session","args":{"t":"a\ud800b"}})");
  ASSERT_TRUE(message.ok());
  // The expected text is "a", then the three UTF-8 bytes of U+FFFD, then "b". It is split into two
  // literals so the hex escape does not take in the "b".
  EXPECT_EQ(message.value().args.at("t").get<std::string>(),
            "a\xEF\xBF\xBD"
            "b");
}

// Answer and event items paste the payload's JSON text in as it is, while a fetch item carries its
// token as a quoted string. Answer and event items return results that can fail, so they are
// dereferenced here.
TEST(DesktopScripts, ItemsCarryTheJsonAsALiteral) {
  EXPECT_EQ(*answer_item(3, true, R"({"dev_root":null})"), R"(["answer",3,true,{"dev_root":null}])");
  EXPECT_EQ(*answer_item(4, false, R"("command x not found")"), R"(["answer",4,false,"command x not found"])");
  EXPECT_EQ(fetch_item(5, true, "ab12"), R"(["fetch",5,true,"ab12"])");
  EXPECT_EQ(*event_item("shell://focus", "true"), R"(["event","shell://focus",true])");
  EXPECT_EQ(*event_item("agent://agent-0", R"("line with \"quotes\"")"),
            R"(["event","agent://agent-0","line with \"quotes\""])");
  // The whole item list goes to the bridge's deliver function in one call, and an empty list still
  // makes a script. The guard makes the script do nothing on a page without the bridge.
  EXPECT_EQ(deliver_script({"[1]", "[2]"}), "if(window.__quarnBridge)window.__quarnBridge.deliver([[1],[2]]);");
  EXPECT_EQ(deliver_script({}), "if(window.__quarnBridge)window.__quarnBridge.deliver([]);");
}

TEST(DesktopScripts, LineSeparatorsAreEscaped) {
  const std::string raw =
      "\"a\xE2\x80\xA8"
      "b\xE2\x80\xA9"
      "c\xE2\x80\xAA\"";  // U+2028, U+2029, then U+202A kept
  EXPECT_EQ(json_as_script_literal(raw), "\"a\\u2028b\\u2029c\xE2\x80\xAA\"");
  // The event name goes through the same escaping, so neither separator is left raw anywhere in
  // the item.
  auto item = event_item("e\xE2\x80\xA8", raw);
  ASSERT_TRUE(item.ok());
  EXPECT_EQ(item->find("\xE2\x80\xA8"), std::string::npos);
  EXPECT_EQ(item->find("\xE2\x80\xA9"), std::string::npos);
}

// A large answer goes in as JSON.parse of a string literal. Every escape that literal uses is also
// a JSON string escape, so reading it as a JSON string must give back the answer's exact text.
TEST(DesktopScripts, ALargeAnswerTravelsAsAStringForJsonParse) {
  // The 20000-character pad makes each text large enough to take the JSON.parse route. The last
  // check in this test shows a small answer staying a literal.
  const std::string pad(20000, 'x');
  const std::string texts[] = {
      R"({"issues":[{"title":"say \"hi\"","path":"C:\\dev"}],"pad":")" + pad + "\"}",
      "[\"" + pad +
          "\",\"a\xE2\x80\xA8"
          "b\xE2\x80\xA9"
          "c\",\"\u00e9\xC3\xA9\",\"</script>\"]",
      "\"" + pad + "\\n\\u2028\"",
      // Not JSON (raw control characters): still one harmless string, which JSON.parse refuses.
      "\"" + pad + "\n\x01\"]);alert(1);//",
  };
  // For each text the item must start with the JSON.parse head and end with ")]". The string
  // literal between them must match json_as_string_literal, hold no raw newline, control byte or
  // line separator, and parse as a JSON string back to the exact text.
  for (const auto& text : texts) {
    auto item = answer_item(7, true, text);
    ASSERT_TRUE(item.ok());
    const std::string head = R"(["answer",7,true,JSON.parse()";
    ASSERT_EQ(item->rfind(head, 0), 0u) << item->substr(0, 80);
    ASSERT_EQ(item->substr(item->size() - 2), ")]");
    const std::string literal = item->substr(head.size(), item->size() - head.size() - 2);
    EXPECT_EQ(literal, json_as_string_literal(text));
    EXPECT_EQ(literal.find_first_of(std::string("\n\x01", 2)), std::string::npos);
    EXPECT_EQ(literal.find("\xE2\x80\xA8"), std::string::npos);
    EXPECT_EQ(literal.find("\xE2\x80\xA9"), std::string::npos);
    EXPECT_EQ(json::parse(literal).get<std::string>(), text);
  }
  // Small answers stay literals.
  EXPECT_EQ(answer_item(8, true, "[1]")->find("JSON.parse"), std::string::npos);
}

TEST(DesktopScripts, ShortTextThatIsNotOneJsonValueIsNeverPasted) {
  // The short texts here are empty, two values, an unclosed object, a bare word, or text that
  // would close the call around it. None of them is one JSON value, so no item is made from any of
  // them.
  const char* bad[] = {"", "1);alert(1", "{} {}", "undefined", "{\"a\":1", "1]);alert(1);//"};
  for (const char* text : bad) {
    EXPECT_FALSE(answer_item(1, true, text).ok()) << text;
    EXPECT_FALSE(event_item("e", text).ok()) << text;
  }
}

// A render node counts only when its name is renderD followed by digits and this process can open
// it. A missing directory, an empty one, card0, a bare renderD and renderDx1 all fail.
TEST(DesktopRenderPolicy, CompositingOnlyWithARenderNodeThisProcessMayOpen) {
  namespace fs = std::filesystem;
  // The process id in the directory name keeps concurrent runs of the test apart.
  const fs::path dir = fs::temp_directory_path() / ("quarn-dri-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto touch = [&](const std::string& name, fs::perms perms) {
    std::ofstream(dir / name).put('\n');
    fs::permissions(dir / name, perms);
  };
  EXPECT_FALSE(gpu_render_node_available(dir / "missing"));
  EXPECT_FALSE(gpu_render_node_available(dir));  // empty
  touch("card0", fs::perms::owner_read | fs::perms::owner_write);
  touch("renderD", fs::perms::owner_read | fs::perms::owner_write);
  touch("renderDx1", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(gpu_render_node_available(dir));  // a display node and names that are no render node
  touch("renderD128", fs::perms::none);
  // Root is not held back by file permissions, so an unreadable node is treated as usable there
  // and this check would fail.
  if (getuid() != 0) {  // root opens it all the same
    EXPECT_FALSE(gpu_render_node_available(dir));
  }
  touch("renderD129", fs::perms::owner_read | fs::perms::owner_write);
  // A second node that can be opened is enough, even with an unreadable one beside it.
  EXPECT_TRUE(gpu_render_node_available(dir));
  fs::remove_all(dir);
}

// Without a render node the frames come in shared memory; a value the user set stays.
TEST(DesktopRenderPolicy, SharedMemoryFramesWithoutARenderNodeUnlessTheUserChose) {
  namespace fs = std::filesystem;
  // choose_web_renderer sets the variable to "1" only when it is unset and no render node can be
  // opened. Any value already present, the empty one included, is left as it was.
  const fs::path dir = fs::temp_directory_path() / ("quarn-dri-choice-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The variable belongs to the whole test process, so its value is saved here and put back after
  // the cases.
  const char* before = std::getenv(kDisableDmabufRendererVariable);
  const std::optional<std::string> kept = before ? std::optional<std::string>(before) : std::nullopt;
  auto chosen = [&](const char* preset) -> std::optional<std::string> {
    if (preset)
      ::setenv(kDisableDmabufRendererVariable, preset, 1);
    else
      ::unsetenv(kDisableDmabufRendererVariable);
    choose_web_renderer(dir);
    const char* value = std::getenv(kDisableDmabufRendererVariable);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };

  EXPECT_EQ(chosen(nullptr), "1");  // no render node
  EXPECT_EQ(chosen("0"), "0");
  EXPECT_EQ(chosen(""), "");
  std::ofstream(dir / "renderD128").put('\n');
  fs::permissions(dir / "renderD128", fs::perms::owner_read | fs::perms::owner_write);
  // With an openable render node, an unset variable stays unset.
  EXPECT_EQ(chosen(nullptr), std::nullopt);  // a GPU: WebKit's own choice
  EXPECT_EQ(chosen("1"), "1");

  // This restores the process environment to what it was before the test, or removes the variable
  // if it was not set.
  if (kept)
    ::setenv(kDisableDmabufRendererVariable, kept->c_str(), 1);
  else
    ::unsetenv(kDisableDmabufRendererVariable);
  fs::remove_all(dir);
}
