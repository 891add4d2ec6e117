#include "tracker.h"
#include "util/utf8.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <csignal>
#include <functional>
#include <thread>

#include "fixtures/qn_double/double.h"
#include "shell/child_process.h"
#include "test_support.h"

using namespace quarn;
using quarn::testing::double_issue;
using quarn::testing::QnDouble;
using quarn::testing::TempDir;
using Args = std::vector<std::string>;

namespace {

// Fixture that gives every test its own temporary directory and a double seeded with three issues,
// so no state carries over between tests.
class QnRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    child::ignore_sigpipe();
    // The id "-odd" begins with a dash, so the cases below can check that ids are placed after
    // `--` and are not read as options.
    qn.seed(
        {{"issues", {double_issue("qd-1", "first"), double_issue("qd-2", "second"), double_issue("-odd", "dash id")}}});
  }
  // `tmp` is declared before `qn`, and members are built in declaration order, so the directory
  // exists when `qn` is constructed from its path.
  TempDir tmp;
  QnDouble qn{tmp.path()};
};

// Runs `body` on a thread of its own whose permission checks are those of an ordinary user: the
// capabilities that let a root process pass every check on files are dropped for that thread
// alone (capabilities belong to a thread).
void without_permission_override(const std::function<void()>& body) {
  // Capturing `body` by reference depends on join() waiting for the thread, so `body` is still
  // alive while the thread runs it.
  std::thread([&] {
    // A version 3 header with pid 0 addresses the calling thread. It takes two data structs, which
    // together cover capabilities 0 to 63.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    // An ASSERT inside a lambda that returns void only leaves the lambda. A failed capget
    // therefore ends the thread without running `body`.
    ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
    // Both capabilities are numbered below 32, so they sit in data[0]. Only the effective set is
    // cleared: permission checks stop passing, while the permitted set is left as it was.
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) data[0].effective &= ~(1u << cap);
    ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
    body();
  }).join();
}

// Builds an input with only the title set, so each case spells out only the fields it changes.
CreateIssueInput create_input(std::string title) {
  CreateIssueInput in;
  in.title = std::move(title);
  return in;
}

// Builds an input with only the id set; every optional field stays unset, which the "update with
// nothing" case relies on.
UpdateIssueInput update_input(std::string id) {
  UpdateIssueInput in;
  in.id = std::move(id);
  return in;
}

}  // namespace

// Each case must start exactly one qn process, with exactly the expected argv, in the canonical
// project directory and with the augmented PATH.
TEST_F(QnRuns, CommandLines) {
  const std::string d = qn.dir();
  // Turns a result into its error text, or into the empty string on success, so a failure shows
  // its message in the EXPECT output.
  auto ok = [](const auto& r) { return r.ok() ? std::string() : r.error(); };
  struct Case {
    const char* name;
    std::function<std::string()> run;  // empty text: the run succeeded
    Args argv;
  };
  // The expected argv shows the rules for create. The title goes through untrimmed, while the
  // description and parent are trimmed. Empty entries in deps and labels are dropped before the
  // rest are joined with commas, and labels are trimmed too (" ui " becomes "ui").
  CreateIssueInput full = create_input("  padded title ");
  full.description = " a description ";
  full.priority = "1";
  full.issue_type = "bug";
  full.parent = " qd-1 ";
  full.acceptance = "accept";
  full.design = "design";
  full.notes = "notes";
  full.deps = std::vector<std::string>{"qd-1", "", "qd-2"};
  full.labels = std::vector<std::string>{" ui ", "", "chat"};
  // Optional fields that are blank or empty disappear from the command line entirely, leaving only
  // --title "" and --silent. The empty title itself is still passed.
  CreateIssueInput blanks = create_input("");
  blanks.description = "   ";
  blanks.priority = "";
  blanks.deps = std::vector<std::string>{""};
  blanks.labels = std::vector<std::string>{" ", ""};
  // For update the title is trimmed (" new title " becomes "new title"), unlike for create. The id
  // always comes last, after `--`.
  UpdateIssueInput all = update_input("qd-1");
  all.title = " new title ";
  all.description = "d";
  all.priority = "3";
  all.issue_type = "feature";
  all.status = "in_progress";
  all.parent = "qd-2";
  all.acceptance = "a";
  all.design = "g";
  all.notes = "n";
  all.labels = std::vector<std::string>{"x"};
  // A parent of spaces still produces --parent with an empty value, while an empty title produces
  // no --title at all.
  UpdateIssueInput empty_parent = update_input("qd-1");
  empty_parent.parent = "  ";
  empty_parent.title = "";

  // The close cases show how a reason is handled: a missing or blank reason adds no option, and a
  // non-blank one goes through untrimmed inside a single "--reason=" argument, so its leading
  // space survives.
  const Case cases[] = {
      {"default list",
       [&] { return ok(run_qn_list(d, default_list_args())); },
       {"list", "--json", "--no-pager", "-n", "0"}},
      {"blocked", [&] { return ok(blocked_ids(d)); }, {"blocked", "--json"}},
      {"list by ids",
       [&] {
         // Ids are joined with commas in the order given, the dash id included, without being
         // sorted.
         return ok(list_issues_by_id(d, {"qd-2", "-odd", "qd-1"}));
       },
       {"list", "--all", "--json", "--no-pager", "-n", "0", "--id", "qd-2,-odd,qd-1"}},
      {"show after --", [&] { return ok(show_issue(d, "-odd")); }, {"show", "--json", "--long", "--", "-odd"}},
      {"create with a title only, untrimmed",
       [&] { return ok(create_issue(d, create_input("  padded title "))); },
       {"create", "--title", "  padded title ", "--silent"}},
      {"create with every field",
       [&] { return ok(create_issue(d, full)); },
       {"create",    "--title",  "  padded title ", "-d",      "a description", "-p",     "1",       "-t",    "bug",
        "--parent",  "qd-1",     "--acceptance",    "accept",  "--design",      "design", "--notes", "notes", "--deps",
        "qd-1,qd-2", "--labels", "ui,chat",         "--silent"}},
      {"create with blank fields and an empty title",
       [&] { return ok(create_issue(d, blanks)); },
       {"create", "--title", "", "--silent"}},
      {"update with nothing", [&] { return ok(update_issue(d, update_input("qd-1"))); }, {"update", "--", "qd-1"}},
      {"update with every field",
       [&] { return ok(update_issue(d, all)); },
       {"update",  "--title", "new title",   "-d",       "d",    "-p",           "3",   "-t",
        "feature", "-s",      "in_progress", "--parent", "qd-2", "--acceptance", "a",   "--design",
        "g",       "--notes", "n",           "--labels", "x",    "--",           "qd-1"}},
      {"update with an empty parent and title",
       [&] { return ok(update_issue(d, empty_parent)); },
       {"update", "--parent", "", "--", "qd-1"}},
      {"update of a dash id", [&] { return ok(update_issue(d, update_input("-odd"))); }, {"update", "--", "-odd"}},
      {"close without reason", [&] { return ok(close_issue(d, "qd-1", std::nullopt)); }, {"close", "--", "qd-1"}},
      {"close with a blank reason",
       [&] { return ok(close_issue(d, "qd-1", std::string(" \t "))); },
       {"close", "--", "qd-1"}},
      {"close with a reason, untrimmed",
       [&] { return ok(close_issue(d, "-odd", std::string(" done here "))); },
       {"close", "--reason= done here ", "--", "-odd"}},
      {"status change",
       [&] { return ok(change_issue_status(d, "-odd", "in_progress")); },
       {"update", "--status", "in_progress", "--", "-odd"}},
  };
  // Clearing the log before each case makes calls() hold only the process that this case started.
  for (const auto& c : cases) {
    qn.clear_log();
    EXPECT_EQ(c.run(), "") << c.name;
    auto calls = qn.calls();
    ASSERT_EQ(calls.size(), 1u) << c.name;
    EXPECT_EQ(calls[0]["argv"].get<Args>(), c.argv) << c.name;
    // The expected directory is canonical, so a temporary directory reached through a symbolic
    // link still compares equal.
    EXPECT_EQ(calls[0]["cwd"], std::filesystem::canonical(qn.project()).string()) << c.name;
    EXPECT_EQ(calls[0]["path"], augmented_path()) << c.name;
  }
}

// Checks how printed output is turned into results, using both the double's seeded behaviour and
// output overridden through control().
TEST_F(QnRuns, ResultsAsRead) {
  auto id = create_issue(qn.dir(), create_input("new one"));
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_EQ(*id, "qd-1");  // the double numbers from 1 and prints the id and a line break

  auto shown = show_issue(qn.dir(), "qd-2");
  ASSERT_TRUE(shown.ok()) << shown.error();
  EXPECT_EQ((*shown)["title"], "second");
  EXPECT_TRUE(shown->contains("dependents"));  // the long form

  // From here on, the double prints the given text for blocked and show instead of answering from
  // its seeded issues.
  qn.control({{"blocked", {{"stdout", R"([{"id":"b"},{"id":5},"x",{"title":"no id"},{"id":"b"},{"id":"a"}])"}}},
              {"show", {{"stdout", R"([{"id":"first"},{"id":"second"}])"}}}});
  auto blocked = blocked_ids(qn.dir());
  ASSERT_TRUE(blocked.ok()) << blocked.error();
  // Only objects with a string id count; the number id, the bare string and the object without an
  // id are skipped. Duplicates and printed order are kept, which gives b, b, a.
  EXPECT_EQ(*blocked, (Args{"b", "b", "a"}));
  // show returns the first element of the printed array, whichever id was asked for.
  auto first = show_issue(qn.dir(), "whatever");
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ((*first)["id"], "first");

  // Elements are kept as printed, whatever their type, in printed order.
  qn.control({{"list", {{"stdout", R"([3,{"b":1,"a":[true,null]},"s"])"}}}});
  auto list = run_qn_list(qn.dir(), default_list_args());
  ASSERT_TRUE(list.ok()) << list.error();
  // The expected text has the object's keys in sorted order, so this compares the parsed content
  // rather than the bytes as printed.
  EXPECT_EQ(json(*list).dump(), R"([3,{"a":[true,null],"b":1},"s"])");

  qn.clear_log();
  // An empty id list gives an empty result without starting the tool, as the log left empty after
  // clear_log shows.
  auto none = list_issues_by_id(qn.dir(), {});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(qn.calls().empty());
}

// Each case steers the double, runs one call, and compares either the whole resulting text or,
// when the parser's own message follows, only its beginning.
TEST_F(QnRuns, FailuresBecomeErrorStrings) {
  const std::string d = qn.dir();
  // A regular file given as the project directory must be reported exactly as a missing directory
  // is.
  auto plain_file = tmp.path() / "plain-file";
  quarn::testing::write_file(plain_file, "x");
  struct Case {
    const char* name;
    json control;
    std::function<std::string()> run;  // the error text, or "ok:" and the result
    std::string expect;
    bool prefix = false;  // `expect` is the beginning of the text
  };
  // A success becomes "ok:" followed by the dumped array, so one string comparison covers both
  // outcomes.
  auto list_text = [&](const std::string& dir) {
    auto r = run_qn_list(dir, default_list_args());
    return r.ok() ? "ok:" + json(*r).dump() : r.error();
  };
  auto show_text = [&](const std::string& id) {
    auto r = show_issue(d, id);
    return r.ok() ? "ok:" + r->dump() : r.error();
  };
  // The expectations in these cases show how errors are reported. Standard error is trimmed at
  // both ends. A signal is named along with its number. Output that is empty or only white space
  // counts as an empty array. show reuses the parse message of list. The id in "not found" is
  // printed untrimmed, hence the double space.
  const Case cases[] = {
      {"missing directory", json::object(), [&] { return list_text(d + "/missing"); },
       "project directory does not exist: " + d + "/missing"},
      {"directory that is a file", json::object(), [&] { return list_text(plain_file.string()); },
       "project directory does not exist: " + plain_file.string()},
      {"non-zero exit, padded standard error",
       {{"show", {{"stderr", "  \n boom: no such issue \t\n"}, {"exit", 2}}}},
       [&] { return show_text("qd-1"); },
       "`qn show` exited with exit status: 2: boom: no such issue"},
      {"killed by a signal",
       {{"list", {{"stderr", "dying"}, {"signal", SIGKILL}}}},
       [&] { return list_text(d); },
       "`qn list` exited with signal: 9 (SIGKILL): dying"},
      {"an object instead of an array",
       {{"list", {{"stdout", R"({"id":"qd-1"})"}}}},
       [&] { return list_text(d); },
       "failed to parse `qn list --json` output: invalid type: a map, expected a JSON array"},
      {"junk after the array",
       {{"list", {{"stdout", "[] trailing"}}}},
       [&] { return list_text(d); },
       "failed to parse `qn list --json` output: ",
       true},
      {"malformed JSON",
       {{"list", {{"stdout", "[{\"id\":"}}}},
       [&] { return list_text(d); },
       "failed to parse `qn list --json` output: ",
       true},
      {"white space only", {{"list", {{"stdout", " \n\t \n"}}}}, [&] { return list_text(d); }, "ok:[]"},
      {"empty output", {{"list", {{"stdout", ""}}}}, [&] { return list_text(d); }, "ok:[]"},
      {"the same parse message for show",
       {{"show", {{"stdout", "nonsense"}}}},
       [&] { return show_text("qd-1"); },
       "failed to parse `qn list --json` output: ",
       true},
      {"empty show array", {{"show", {{"stdout", "[]"}}}}, [&] { return show_text("qd-9"); }, "issue not found: qd-9"},
      {"empty show output",
       {{"show", {{"stdout", "\n"}}}},
       [&] { return show_text(" qd-9"); },
       "issue not found:  qd-9"},
      {"empty create output",
       {{"create", {{"stdout", "  \n"}}}},
       [&] {
         // Create output that is only white space yields an error, not an empty id.
         auto r = create_issue(d, create_input("t"));
         return r.ok() ? "ok:" + *r : r.error();
       },
       "`qn create` returned no issue id"},
      {"more standard error than a pipe holds",
       {{"list", {{"stderr_bytes", 1 << 20}}}},
       [&] {
         // A megabyte written to standard error must not leave the child blocked on a full pipe.
         // The double still prints the three seeded issues, so the run succeeds with a size of 3.
         auto r = run_qn_list(d, default_list_args());
         return r.ok() ? "ok:" + std::to_string(r->size()) : r.error();
       },
       "ok:3"},
  };
  for (const auto& c : cases) {
    qn.control(c.control);
    std::string got = c.run();
    if (c.prefix) {
      // rfind starting at position 0 can only match at the start, so this is a starts-with test.
      EXPECT_EQ(got.rfind(c.expect, 0), 0u) << c.name << ": " << got;
      // The parser's message must follow the prefix, so text that is only the prefix fails.
      EXPECT_GT(got.size(), c.expect.size()) << c.name << ": the parser's text follows";
    } else {
      EXPECT_EQ(got, c.expect) << c.name;
    }
  }
}

// The directory is checked before anything is spawned, so not a single call reaches the log.
TEST_F(QnRuns, MissingDirectoryNeverStartsTheTool) {
  qn.clear_log();
  EXPECT_FALSE(run_qn_capture(qn.dir() + "/nope", {"list"}).ok());
  EXPECT_TRUE(qn.calls().empty());
}

TEST_F(QnRuns, ToolNotInstalled) {
  // Only a directory that does not exist is on the search path, so the search ends with ENOENT (os
  // error 2).
  QnDouble::set_path("/nonexistent-bin");
  auto r = run_qn_list(qn.dir(), default_list_args());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "failed to run `qn` (is it installed?): No such file or directory (os error 2)");
}

// The search reports why the first runnable-looking candidate failed. A script of mode 0644, or a
// directory named qn, gives EACCES (13) even when nonexistent entries come before it. Finding
// nothing at all gives ENOENT (2).
TEST_F(QnRuns, ToolThatCannotBeExecutedIsReportedWithTheSystemsError) {
  const auto bin = tmp.path() / "bin";
  const auto later = tmp.path() / "later";
  const auto marker = tmp.path() / "later-ran";
  // The file is written without execute permission, so running it fails with EACCES.
  quarn::testing::write_file(bin / "qn", "#!/bin/sh\necho '[]'\n");
  ::chmod((bin / "qn").c_str(), 0644);
  // A directory named qn cannot be run and counts as permission denied as well.
  std::filesystem::create_directories(tmp.path() / "dir-bin" / "qn");
  const std::string permission_denied = "failed to run `qn` (is it installed?): Permission denied (os error 13)";
  const struct {
    const char* name;
    std::string path;
    std::string expect;
  } cases[] = {
      {"a file without execute permission", bin.string(), permission_denied},
      {"after entries without one", "/nonexistent-bin:" + bin.string(), permission_denied},
      {"a directory of that name", (tmp.path() / "dir-bin").string(), permission_denied},
      {"nothing of that name", "/nonexistent-bin",
       "failed to run `qn` (is it installed?): No such file or directory (os error 2)"},
  };
  qn.clear_log();
  for (const auto& c : cases) {
    QnDouble::set_path(c.path);
    auto r = run_qn_list(qn.dir(), default_list_args());
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.expect) << c.name;
  }
  // An executable one further on is run, as the system's own search does.
  quarn::testing::write_file(later / "qn", "#!/bin/sh\n: > '" + marker.string() + "'\necho '[]'\n");
  ::chmod((later / "qn").c_str(), 0755);
  // The first entry holds the file that cannot be run and the second an executable one. The marker
  // file proves the second one ran.
  QnDouble::set_path(bin.string() + ":" + later.string());
  auto r = run_qn_list(qn.dir(), default_list_args());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(std::filesystem::exists(marker));
}

// Access is checked before spawning. The project is first made mode 0, and then reachable only
// through a parent of mode 0. Both cases must report EACCES, naming the project's path.
TEST_F(QnRuns, ProjectDirectoryThatCannotBeEnteredIsReportedAsSuch) {
  const auto closed = tmp.path() / "closed";
  std::filesystem::create_directories(closed / "project" / ".quarn");
  const std::string inner = (closed / "project").string();
  ::chmod(inner.c_str(), 0);
  qn.clear_log();
  // The checks run with the permissions that apply to everyone else (a root process would pass
  // them all).
  Result<std::vector<json>> unreadable = err(""), below_closed = err("");
  // Runs without the override capabilities; root would otherwise open the directory and the check
  // would prove nothing.
  without_permission_override([&] { unreadable = run_qn_list(inner, default_list_args()); });
  ::chmod(inner.c_str(), 0755);
  ::chmod(closed.c_str(), 0);
  // The project itself is open again, but its parent cannot be searched, so the path cannot be
  // walked through.
  without_permission_override([&] { below_closed = run_qn_list(inner, default_list_args()); });
  ::chmod(closed.c_str(), 0755);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error(), "project directory cannot be opened: " + inner + ": Permission denied (os error 13)");
  ASSERT_FALSE(below_closed.ok());
  EXPECT_EQ(below_closed.error(), "project directory cannot be opened: " + inner + ": Permission denied (os error 13)");
  // Neither refusal started the tool.
  EXPECT_TRUE(qn.calls().empty());
  // Open again, it is the tool's to run.
  auto r = run_qn_list(inner, default_list_args());
  ASSERT_TRUE(r.ok()) << r.error();
}

TEST_F(QnRuns, PlantedToolOnEmptyOrRelativePathEntriesIsNeverRun) {
  // A repository that ships its own `qn` must not get it run by an empty or relative PATH entry.
  auto marker = tmp.path() / "planted-ran";
  quarn::testing::write_file(qn.project() / "qn", "#!/bin/sh\ntouch '" + marker.string() + "'\necho '[]'\n");
  quarn::testing::write_file(qn.project() / "bin" / "qn", "#!/bin/sh\ntouch '" + marker.string() + "'\necho '[]'\n");
  ::chmod((qn.project() / "qn").c_str(), 0755);
  ::chmod((qn.project() / "bin" / "qn").c_str(), 0755);

  // A leading empty entry, the relative entries "." and "bin", and a trailing empty entry. Each
  // would name the project or its bin directory if resolved from the child's working directory,
  // which is where the planted scripts sit.
  for (const char* path : {":/nonexistent-bin", ".:bin:/nonexistent-bin", "/nonexistent-bin:"}) {
    QnDouble::set_path(path);
    auto r = run_qn_list(qn.dir(), default_list_args());
    ASSERT_FALSE(r.ok()) << path;
    // Empty and relative entries are skipped, leaving only the nonexistent absolute directory, so
    // the tool counts as not installed.
    EXPECT_EQ(r.error().rfind("failed to run `qn` (is it installed?): ", 0), 0u) << r.error();
  }
  EXPECT_FALSE(std::filesystem::exists(marker));

  // The child still gets the PATH as built, empty and relative pieces included.
  std::string path = std::string("::bin:") + QUARN_FIXTURES_DIR;
  QnDouble::set_path(path);
  qn.clear_log();
  auto r = run_qn_list(qn.dir(), default_list_args());
  ASSERT_TRUE(r.ok()) << r.error();
  // Both extra directories are appended because neither is present, and the empty and relative
  // pieces stay as they were.
  EXPECT_EQ(qn.calls().at(0)["path"], path + ":/opt/homebrew/bin:/usr/local/bin");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// augment_path appends each directory of `both`, in that order, only when no entry equals it
// exactly. A trailing slash makes an entry different, empty entries are kept, and an unset or
// empty PATH yields just the two directories.
TEST(AugmentedPath, Rules) {
  const std::string both = "/opt/homebrew/bin:/usr/local/bin";
  const struct {
    std::optional<std::string> path;
    std::string expect;
  } cases[] = {
      {std::nullopt, both},
      {"", both},
      {"/usr/bin:/bin", "/usr/bin:/bin:" + both},
      {"/usr/local/bin", "/usr/local/bin:/opt/homebrew/bin"},
      {"/usr/local/bin:/x:/opt/homebrew/bin", "/usr/local/bin:/x:/opt/homebrew/bin"},
      {"/opt/homebrew/bin:/usr/local/bin", both},
      {"/opt/homebrew/bin/:/usr/local/bin/", "/opt/homebrew/bin/:/usr/local/bin/:" + both},
      {"/usr/bin:", "/usr/bin::" + both},
      {":", "::" + both},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> view;
    if (c.path) view = *c.path;
    EXPECT_EQ(augment_path(view), c.expect) << (c.path ? *c.path : "(unset)");
  }

  // PATH is saved so it can be put back for later tests, because augmented_path reads the live
  // environment variable.
  std::optional<std::string> old;
  if (const char* p = std::getenv("PATH")) old = p;
  ::setenv("PATH", "/usr/bin:\xff\xfe", 1);
  EXPECT_EQ(augmented_path(), both);  // not valid UTF-8: as if unset
  ::unsetenv("PATH");
  EXPECT_EQ(augmented_path(), both);
  ::setenv("PATH", "/usr/bin", 1);
  EXPECT_EQ(augmented_path(), "/usr/bin:" + both);
  if (old) ::setenv("PATH", old->c_str(), 1);
}

// Trims Unicode white space from both ends only, including no-break, ideographic and em spaces.
// Inner spaces stay, and a multibyte letter that is not a space is left intact.
TEST(TrimWhiteSpace, UnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_unicode_space(" \t\n a b \r\n"), "a b");
  EXPECT_EQ(trim_unicode_space("\u00a0\u3000x\u2003"), "x");
  EXPECT_EQ(trim_unicode_space("\u00e9"), "\u00e9");
  EXPECT_EQ(trim_unicode_space("   "), "");
  EXPECT_EQ(trim_unicode_space(""), "");
}
