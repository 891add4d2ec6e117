/*
 * Drives agent_start, agent_send and agent_shutdown against a scripted sidecar double from the
 * fixtures directory, and checks the helpers augmented_path, find_claude and sidecar_line_text on
 * tables of cases. AgentShell builds an AgentRegistry with a fixed sidecar directory and
 * environment, manages it in a TestShell and sends every emitted event to a shared EventLog. Each
 * project directory gets a scenario file telling the double what to read, print, wait for or how
 * to end, and the double writes what it read to agent-sidecar.input.log. Tests start a session,
 * send commands, block on the EventLog until an expected payload or the terminated event, then
 * compare events or the input log.
 */
#include "agent.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "setup.h"
#include "shell/logging.h"
#include "test_support.h"

using namespace quarn;
using quarn::testing::eventually;
using quarn::testing::read_file;
using quarn::testing::TempDir;
using quarn::testing::TestShell;
using quarn::testing::write_file;

namespace {

// Set at build time; the default sidecar directory, where the scripted double lives.
const std::filesystem::path kFixtures = QUARN_FIXTURES_DIR;

// Every event the back end emitted, in order, with a way to wait for one.
class EventLog {
 public:
  // Payloads arrive as JSON string text and are stored decoded. The lock is released before
  // notifying so woken waiters can take it at once.
  void add(const std::string& name, const std::string& payload_json) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.emplace_back(name, json::parse(payload_json).get<std::string>());
    }
    cv_.notify_all();
  }

  // The payload texts of `session`'s events once one satisfies `done` (all of them so far on a
  // time-out, which the caller's expectations then catch).
  std::vector<std::string> wait(const std::string& session, const std::function<bool(const std::string&)>& done) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(60), [&] {
      for (const auto& [name, payload] : events_)
        if (name == "agent://" + session && done(payload)) return true;
      return false;
    });
    return payloads_locked(session);
  }

  std::vector<std::string> until_terminated(const std::string& session) {
    // Matches on the prefix alone, so any exit code ends the wait.
    return wait(session, [](const std::string& p) { return p.rfind(R"({"type":"terminated")", 0) == 0; });
  }

  std::vector<std::string> until(const std::string& session, const std::string& payload) {
    return wait(session, [&](const std::string& p) { return p == payload; });
  }

  std::vector<std::string> payloads(const std::string& session) {
    std::lock_guard<std::mutex> lock(mutex_);
    return payloads_locked(session);
  }

 private:
  std::vector<std::string> payloads_locked(const std::string& session) {
    std::vector<std::string> out;
    for (const auto& [name, payload] : events_)
      if (name == "agent://" + session) out.push_back(payload);
    return out;
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  // Event name and decoded payload, in arrival order.
  std::vector<std::pair<std::string, std::string>> events_;
};

// A shell with an agent registry that starts the scripted sidecar double, a home directory and
// project directories, each with its own scenario.
struct AgentShell {
  TempDir tmp;
  // The emit callback below captures its own copy of this pointer, so the log outlives any event
  // emitted while the shell is torn down.
  std::shared_ptr<EventLog> events = std::make_shared<EventLog>();
  TestShell shell{tmp.path() / "data"};
  std::shared_ptr<AgentRegistry> registry;

  // The environment is fixed: PATH, HOME set to home() and no USERPROFILE, so the claude lookup
  // and the child's PATH depend only on the test's files and not on the machine running it. A
  // different sidecar_dir lets tests point at a directory with no usable sidecar.
  explicit AgentShell(std::optional<std::filesystem::path> sidecar_dir = kFixtures) {
    std::filesystem::create_directories(home());
    AgentOptions options;
    options.sidecar_dir = std::move(sidecar_dir);
    options.environment = AgentEnvironment{std::string("/usr/bin:/bin"), home().string(), std::nullopt};
    registry = std::make_shared<AgentRegistry>(std::move(options));
    shell.ctx.registry.manage(registry);
    shell.ctx.emit = [events = events](const std::string& name, const std::string& payload) {
      events->add(name, payload);
    };
    log::set_stdout(false);
    log::open_file(tmp.path() / "logs", "agent.log");
  }

  std::filesystem::path home() const { return tmp.path() / "home"; }

  // Every project gets its own directory and scenario, so input logs of different sessions never
  // mix.
  std::filesystem::path project(const std::string& name, const json& scenario) {
    auto dir = tmp.path() / "projects" / name;
    std::filesystem::create_directories(dir);
    write_file(dir / "agent-sidecar.scenario.json", scenario.dump());
    return dir;
  }

  static std::string input_log(const std::filesystem::path& project) {
    return read_file(project / "agent-sidecar.input.log");
  }

  // The session id, or "error: <text>".
  std::string start(const std::filesystem::path& project, const json& resume = nullptr,
                    const json& issue_context = nullptr) {
    json args = {{"projectPath", project.string()}, {"resume", resume}, {"issueContext", issue_context}};
    return answer_text(shell.call("agent_start", args.dump()));
  }

  // command_json is spliced in unparsed, so tests can send odd spacing or a bare string; only the
  // session id is escaped through dump.
  std::string send(const std::string& session, const std::string& command_json) {
    return answer_text(
        shell.call("agent_send", R"({"sessionId":)" + json(session).dump() + R"(,"command":)" + command_json + "}"));
  }

  std::string shutdown(const std::string& session) {
    return answer_text(shell.call("agent_shutdown", json{{"sessionId", session}}.dump()));
  }

  // A string result is given as its text, for example a session id; any other value is dumped, so
  // a null result reads "null".
  static std::string answer_text(const Answer& a) {
    json value = json::parse(a.json);
    if (!a.ok) return "error: " + value.get<std::string>();
    return value.is_string() ? value.get<std::string>() : value.dump();
  }
};

// The payload of the last event of a session; a killed sidecar reports code -1 in the tests below.
std::string terminated(int code) { return R"({"type":"terminated","code":)" + std::to_string(code) + "}"; }

}  // namespace

// The init line is compact with sorted keys: claudePath, cwd, then issueContext and resume
// whenever not null (an empty string still counts), and type last. Waiting for "got init" means
// the double has read and logged the line before the log is compared.
TEST(AgentStart, InitLineForEachResumeAndIssueContextAndNumberedSessions) {
  AgentShell a;
  json scenario = json::array({{{"read", 1}}, {{"out", "got init"}}});
  // A start refused before the directory check uses no number.
  EXPECT_EQ(a.start(a.tmp.path() / "missing"),
            "error: project directory does not exist: " + (a.tmp.path() / "missing").string());
  struct Case {
    json resume;
    json issue_context;
    std::string keys;  // what follows "cwd" in the line
  };
  const Case cases[] = {
      {nullptr, nullptr, R"(,"type":"init"})"},
      {"", nullptr, R"(,"resume":"","type":"init"})"},
      {"sdk-1", nullptr, R"(,"resume":"sdk-1","type":"init"})"},
      {nullptr, "Issue #a1 \"quoted\" / ü\n\tline",
       R"(,"issueContext":"Issue #a1 \"quoted\" / ü\n\tline","type":"init"})"},
      {"sdk-2", "", R"(,"issueContext":"","resume":"sdk-2","type":"init"})"},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto project = a.project("p" + std::to_string(n), scenario);
    std::string id = a.start(project, c.resume, c.issue_context);
    // Ids count up per registry, one per case.
    ASSERT_EQ(id, "agent-" + std::to_string(n));
    EXPECT_EQ(a.events->until(id, "got init").back(), "got init");
    EXPECT_EQ(AgentShell::input_log(project),
              R"({"claudePath":null,"cwd":)" + json(project.string()).dump() + c.keys + "\n")
        << c.resume << " " << c.issue_context;
    EXPECT_EQ(a.shutdown(id), "null");
    ++n;
  }
}

// A claude file at home/.claude/local is reported in claudePath. The environment the double
// records shows the canonical project directory as its working directory (the temporary path may
// go through a link), the given PATH with the two fixed directories and home's .claude/local
// appended, and no arguments.
TEST(AgentStart, TheSidecarRunsInTheProjectWithTheAugmentedPathAndFindsClaudeAtHome) {
  AgentShell a;
  auto claude = a.home() / ".claude" / "local" / "claude";
  write_file(claude, "#!/bin/sh\n");
  auto project = a.project("p", json::array({{{"read", 1}}, {{"out", "ready"}}}));
  std::string id = a.start(project);
  a.events->until(id, "ready");
  EXPECT_EQ(AgentShell::input_log(project), R"({"claudePath":)" + json(claude.string()).dump() + R"(,"cwd":)" +
                                                json(project.string()).dump() + R"(,"type":"init"})" + "\n");
  json env = json::parse(read_file(project / "agent-sidecar.env.json"));
  EXPECT_EQ(env["cwd"], std::filesystem::canonical(project).string());
  EXPECT_EQ(env["PATH"], "/usr/bin:/bin:/opt/homebrew/bin:/usr/local/bin:" + (a.home() / ".claude/local").string());
  EXPECT_EQ(env["argv"], json::array());
  a.shutdown(id);
}

// Each command is re-serialised: keys sorted, spacing removed, numbers rewritten (2.50 as 2.5, 1e2
// as 100.0), and a bare string passed through. The scenario reads four lines, the init line and
// three commands, before printing "read all".
TEST(AgentSend, RelaysCommandsAsSortedCompactLines) {
  AgentShell a;
  auto project = a.project("p", json::array({{{"read", 4}}, {{"out", "read all"}}}));
  std::string id = a.start(project);
  EXPECT_EQ(a.send(id, R"({"type":"user_message","text":"hi / ü \"x\""})"), "null");
  EXPECT_EQ(a.send(id, R"( { "type" : "tool_exec_result", "result": {"z": [ {"b": 1, "a": 2.50} ], "y": 1e2, "x": -0.1},
                          "ok": true, "correlationId": "c1" } )"),
            "null");
  EXPECT_EQ(a.send(id, R"("a bare string")"), "null");
  a.events->until(id, "read all");
  std::string log = AgentShell::input_log(project);
  // Skips the init line, which ends at the first line feed.
  std::string commands = log.substr(log.find('\n') + 1);
  EXPECT_EQ(
      commands,
      R"({"text":"hi / ü \"x\"","type":"user_message"})"
      "\n"
      R"({"correlationId":"c1","ok":true,"result":{"x":-0.1,"y":100.0,"z":[{"a":2.5,"b":1}]},"type":"tool_exec_result"})"
      "\n"
      R"("a bare string")"
      "\n");
  a.shutdown(id);
}

// Standard output lines lose trailing white space but keep leading, lines left empty are dropped,
// invalid UTF-8 is replaced rather than dropped, and text that is not JSON is still relayed. A
// last line without a line feed is emitted before the terminated event. Standard error lines are
// trimmed the same way but go only to the log at DEBUG level, where even an empty one is written.
TEST(AgentOutput, LinesAreTrimmedDecodedAndStderrIsOnlyLogged) {
  AgentShell a;
  auto project = a.project("p", json::array({
                                    {{"read", 1}},
                                    {{"out_hex", "20206c65616420200d0a"}},  // "  lead  \r\n"
                                    {{"out_hex", "2020200a"}},              // only spaces
                                    {{"out_hex", "0d0a"}},                  // only a carriage return
                                    {{"out", "{\"type\":\"assistant_delta\",\"text\":\"x\"}"}},
                                    {{"out_hex", "ff41fe0a"}},                    // invalid UTF-8
                                    {{"out_hex", "6e627370c2a0e280a8e380800a"}},  // U+00A0, U+2028, U+3000
                                    {{"out", "not json {"}},
                                    {{"err", "warming up  "}},
                                    {{"err", ""}},
                                    {{"out_hex", "7461696c"}},  // a last line without a line feed
                                    {{"exit", 0}},
                                }));
  std::string id = a.start(project);
  auto payloads = a.events->until_terminated(id);
  EXPECT_EQ(payloads, (std::vector<std::string>{"  lead", R"({"type":"assistant_delta","text":"x"})",
                                                "\xEF\xBF\xBD"
                                                "A\xEF\xBF\xBD",
                                                "nbsp", "not json {", "tail", terminated(0)}));
  std::string log = read_file(a.tmp.path() / "logs" / "agent.log");
  EXPECT_NE(log.find("[app_lib::agent][DEBUG] [agent " + id + "] warming up\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[app_lib::agent][DEBUG] [agent " + id + "] \n"), std::string::npos) << log;
}

// Two endings. An exit with code 3 comes after all 200 lines, and the session is gone, so a send
// fails while shutdown still answers null. Then a hang ended by shutdown emits every line, then
// "waiting", then terminated(-1). Shutdown of an already-ended session or of an id never issued
// also answers null.
TEST(AgentLifecycle, ExitCodeAndKillEndWithTheTerminatedEventAfterEveryLine) {
  AgentShell a;
  json lines = json::array();
  lines.push_back({{"read", 1}});
  for (int i = 0; i < 200; ++i) lines.push_back({{"out", "line " + std::to_string(i)}});
  std::vector<std::string> expected;
  for (int i = 0; i < 200; ++i) expected.push_back("line " + std::to_string(i));

  json exits = lines;
  exits.push_back({{"exit", 3}});
  std::string exited = a.start(a.project("exits", exits));
  auto exit_payloads = a.events->until_terminated(exited);
  auto with_end = expected;
  with_end.push_back(terminated(3));
  EXPECT_EQ(exit_payloads, with_end);
  EXPECT_EQ(a.send(exited, R"({"type":"interrupt"})"), "error: no live agent session: " + exited);
  EXPECT_EQ(a.shutdown(exited), "null");

  json hangs = lines;
  hangs.push_back({{"out", "waiting"}});
  hangs.push_back({{"hang", true}});
  auto project = a.project("hangs", hangs);
  std::string killed = a.start(project);
  a.events->until(killed, "waiting");
  EXPECT_EQ(a.shutdown(killed), "null");
  auto kill_payloads = a.events->until_terminated(killed);
  with_end = expected;
  with_end.push_back("waiting");
  with_end.push_back(terminated(-1));
  EXPECT_EQ(kill_payloads, with_end);
  EXPECT_EQ(a.shutdown(killed), "null");
  EXPECT_EQ(a.send(killed, R"({"type":"interrupt"})"), "error: no live agent session: " + killed);
  // The sidecar may or may not have read the shutdown line before the kill; if it did, it is exact.
  std::string log = AgentShell::input_log(project);
  std::string after_init = log.substr(log.find('\n') + 1);
  EXPECT_TRUE(after_init.empty() || after_init == "{\"type\":\"shutdown\"}\n") << after_init;
  EXPECT_EQ(a.shutdown("agent-99"), "null");
}

// Ten runs, each in its own project: every start gets the next id, ends with terminated(0), and
// leaves no live entry for a send to reach.
TEST(AgentLifecycle, ASidecarThatEndsRightAfterItsInitLineLeavesNoEntry) {
  AgentShell a;
  for (int i = 0; i < 10; ++i) {
    auto project = a.project("p" + std::to_string(i), json::array({{{"read", 1}}, {{"exit", 0}}}));
    std::string id = a.start(project);
    ASSERT_EQ(id, "agent-" + std::to_string(i));
    EXPECT_EQ(a.events->until_terminated(id).back(), terminated(0));
    EXPECT_EQ(a.send(id, R"({"type":"interrupt"})"), "error: no live agent session: " + id);
  }
}

// echo 2 makes the double print back the next two lines it reads; sends to the two sessions
// interleave, yet each session's events hold only its own lines in the order sent.
TEST(AgentLifecycle, TwoSessionsAtOnceKeepTheirOwnLines) {
  AgentShell a;
  json echo = json::array({{{"read", 1}}, {{"echo", 2}}});
  auto first = a.project("first", echo);
  auto second = a.project("second", echo);
  std::string one = a.start(first);
  std::string two = a.start(second);
  ASSERT_EQ(one, "agent-0");
  ASSERT_EQ(two, "agent-1");
  EXPECT_EQ(a.send(two, R"({"text":"to two","type":"user_message"})"), "null");
  EXPECT_EQ(a.send(one, R"({"text":"to one","type":"user_message"})"), "null");
  EXPECT_EQ(a.send(one, R"({"type":"interrupt"})"), "null");
  EXPECT_EQ(a.send(two, R"({"type":"interrupt"})"), "null");
  EXPECT_EQ(a.events->until(one, R"({"type":"interrupt"})"),
            (std::vector<std::string>{R"({"text":"to one","type":"user_message"})", R"({"type":"interrupt"})"}));
  EXPECT_EQ(a.events->until(two, R"({"type":"interrupt"})"),
            (std::vector<std::string>{R"({"text":"to two","type":"user_message"})", R"({"type":"interrupt"})"}));
  a.shutdown(one);
  a.shutdown(two);
}

// One byte over kStdinQueueLimit is refused before anything is queued. The error gives the limit,
// the sidecar is killed, and its terminated(-1) is emitted under agent-0 though no caller knows
// that id; the next start gets agent-1.
TEST(AgentStartFailures, AnInitLineTooLargeToQueueStopsTheSidecarAndUsesUpTheNumber) {
  AgentShell a;
  // More than may ever wait for a sidecar's input: refused whole, before any byte is written.
  auto project = a.project("p", json::array({{{"hang", true}}}));
  const size_t size = child::StreamingChild::kStdinQueueLimit + 1;
  std::string id = a.start(project, nullptr, std::string(size, 'x'));
  EXPECT_EQ(id.rfind("error: failed to write to agent sidecar: a write of ", 0), 0u) << id;
  EXPECT_NE(id.find(" is more than may wait for the child's standard input (at most 8388608 bytes)"), std::string::npos)
      << id;
  // The sidecar was stopped: its end is reported (to a name nobody listens to) as a kill, and the
  // session was never left registered.
  EXPECT_EQ(a.events->until_terminated("agent-0"), (std::vector<std::string>{terminated(-1)}));
  EXPECT_EQ(a.send("agent-0", R"({"type":"interrupt"})"), "error: no live agent session: agent-0");
  auto next = a.project("q", json::array({{{"read", 1}}, {{"out", "ok"}}}));
  std::string next_id = a.start(next);
  EXPECT_EQ(next_id, "agent-1");
  a.shutdown(next_id);
}

// Three kinds of bad sidecar directory. An empty directory and a plain file in its place both fail
// the lookup with the hint and the OS error; a sidecar file without permission to run fails at
// spawn without the hint. A fresh AgentShell per case restarts the count, so two failed starts
// leave agent-2 as the next id.
TEST(AgentStartFailures, AMissingSidecarGetsTheHintOfWhereItBelongsAndUsesUpTheNumber) {
  TempDir dirs;
  auto empty = dirs.path() / "empty";
  std::filesystem::create_directories(empty);
  auto not_a_dir = dirs.path() / "file";
  write_file(not_a_dir, "");
  auto not_executable = dirs.path() / "plain";
  write_file(not_executable / "agent-sidecar", "#!/bin/sh\n");
  const std::string hint =
      "error: agent sidecar not found (the agent-sidecar executable is built separately and must be placed beside the "
      "quarn-dashboard executable): ";
  struct Case {
    std::filesystem::path sidecar_dir;
    std::string expected;
  };
  const Case cases[] = {
      {empty, hint + (empty / "agent-sidecar").string() + ": No such file or directory (os error 2)"},
      {not_a_dir, hint + (not_a_dir / "agent-sidecar").string() + ": Not a directory (os error 20)"},
      // A file that is there but cannot be run is no missing sidecar.
      {not_executable, "error: failed to spawn agent sidecar: Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    AgentShell a(c.sidecar_dir);
    auto project = a.project("p", json::array());
    EXPECT_EQ(a.start(project), c.expected);
    EXPECT_EQ(a.start(project), c.expected);
    // Both attempts used a number.
    EXPECT_EQ(a.registry->next_session_id(), "agent-2");
  }
}

// The dispatcher checks required keys before any sidecar is started; optional keys left out are
// read as null and the init line carries only claudePath, cwd and type.
TEST(AgentStartFailures, ArgumentsAreCheckedByTheDispatcher) {
  AgentShell a;
  EXPECT_NE(a.answer_text(a.shell.call("agent_start", R"({"resume":null})")).find("missing required key projectPath"),
            std::string::npos);
  EXPECT_NE(
      a.answer_text(a.shell.call("agent_send", R"({"sessionId":"agent-0"})")).find("missing required key command"),
      std::string::npos);
  // A start without the optional keys is a start with nulls.
  auto project = a.project("p", json::array({{{"read", 1}}, {{"out", "ok"}}}));
  std::string id = a.answer_text(a.shell.call("agent_start", json{{"projectPath", project.string()}}.dump()));
  ASSERT_EQ(id, "agent-0");
  a.events->until(id, "ok");
  EXPECT_EQ(AgentShell::input_log(project), R"({"claudePath":null,"cwd":)" + json(project.string()).dump() +
                                                R"(,"type":"init"})"
                                                "\n");
  a.shutdown(id);
}

// ---- PATH and the claude lookup ----

TEST(AgentEnvironmentRules, AugmentedPath) {
  struct Case {
    const char* name;
    AgentEnvironment env;
    std::string expected;
  };
  const std::string invalid_utf8 = "/usr/bin:\xff";
  const Case cases[] = {
      {"example",
       {"/usr/bin:/usr/local/bin", "/Users/a", std::nullopt},
       "/usr/bin:/usr/local/bin:/opt/homebrew/bin:/Users/a/.claude/local"},
      {"no PATH", {std::nullopt, "/h", std::nullopt}, "/opt/homebrew/bin:/usr/local/bin:/h/.claude/local"},
      {"no PATH, no home", {std::nullopt, std::nullopt, std::nullopt}, "/opt/homebrew/bin:/usr/local/bin"},
      {"PATH not UTF-8", {invalid_utf8, std::nullopt, std::nullopt}, "/opt/homebrew/bin:/usr/local/bin"},
      {"both present",
       {"/opt/homebrew/bin:/usr/local/bin", "/h", std::nullopt},
       "/opt/homebrew/bin:/usr/local/bin:/h/.claude/local"},
      {"trailing slash does not count",
       {"/usr/local/bin/", std::nullopt, std::nullopt},
       "/usr/local/bin/:/opt/homebrew/bin:/usr/local/bin"},
      {"home entry present",
       {"/h/.claude/local", "/h", std::nullopt},
       "/h/.claude/local:/opt/homebrew/bin:/usr/local/bin"},
      {"home with trailing slash", {"", "/h/", std::nullopt}, "/opt/homebrew/bin:/usr/local/bin:/h/.claude/local"},
      {"USERPROFILE when HOME unset",
       {"/bin", std::nullopt, "/u"},
       "/bin:/opt/homebrew/bin:/usr/local/bin:/u/.claude/local"},
      {"HOME wins over USERPROFILE", {"/bin", "/h", "/u"}, "/bin:/opt/homebrew/bin:/usr/local/bin:/h/.claude/local"},
      {"empty HOME is no home", {"/bin", "", "/u"}, "/bin:/opt/homebrew/bin:/usr/local/bin"},
      {"relative HOME is no home", {"/bin", "home/a", std::nullopt}, "/bin:/opt/homebrew/bin:/usr/local/bin"},
      {"empty entries are kept", {"/bin::", std::nullopt, std::nullopt}, "/bin:::/opt/homebrew/bin:/usr/local/bin"},
  };
  for (const auto& c : cases) EXPECT_EQ(augmented_path(c.env), c.expected) << c.name;
}

// Order shown by the table: .claude/local/claude under HOME, or USERPROFILE when HOME is unset;
// then the two fixed directories; then each absolute PATH entry in turn. A directory named claude
// is skipped, and a link is accepted and reported by its own path, not its target. The working
// directory is moved to one holding rel/claude and .claude/local/claude, so a relative entry or an
// empty HOME would find a file if either were searched.
TEST(AgentEnvironmentRules, FindClaude) {
  TempDir tmp;
  auto home = tmp.path() / "home";
  auto profile = tmp.path() / "profile";
  auto bin_a = tmp.path() / "a";
  auto bin_b = tmp.path() / "b";
  write_file(home / ".claude/local/claude", "");
  write_file(profile / ".claude/local/claude", "");
  write_file(bin_b / "claude", "");
  std::filesystem::create_directories(bin_a / "claude");  // a directory is not the tool
  auto bin_link = tmp.path() / "l";
  std::filesystem::create_directories(bin_link);
  std::filesystem::create_symlink(bin_b / "claude", bin_link / "claude");
  // This machine has no claude in the fixed places; the table relies on that.
  ASSERT_FALSE(std::filesystem::exists("/opt/homebrew/bin/claude"));
  ASSERT_FALSE(std::filesystem::exists("/usr/local/bin/claude"));

  auto with_cwd_claude = tmp.path() / "cwd";
  write_file(with_cwd_claude / "rel" / "claude", "");
  auto original_cwd = std::filesystem::current_path();
  std::filesystem::current_path(with_cwd_claude);

  struct Case {
    const char* name;
    AgentEnvironment env;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"home first", {(bin_b).string(), home.string(), std::nullopt}, (home / ".claude/local/claude").string()},
      {"USERPROFILE when HOME unset",
       {std::nullopt, std::nullopt, profile.string()},
       (profile / ".claude/local/claude").string()},
      {"PATH in order, directories skipped",
       {bin_a.string() + "::" + bin_b.string(), std::nullopt, std::nullopt},
       (bin_b / "claude").string()},
      {"links are followed", {bin_link.string(), std::nullopt, std::nullopt}, (bin_link / "claude").string()},
      {"home without the tool falls through to PATH",
       {bin_b.string(), tmp.path().string(), std::nullopt},
       (bin_b / "claude").string()},
      {"nothing anywhere", {bin_a.string(), tmp.path().string(), std::nullopt}, std::nullopt},
      {"no PATH", {std::nullopt, std::nullopt, std::nullopt}, std::nullopt},
      {"PATH not UTF-8", {bin_b.string() + ":\xff", std::nullopt, std::nullopt}, std::nullopt},
      {"relative PATH entries are not searched", {"rel", std::nullopt, std::nullopt}, std::nullopt},
      {"empty HOME is not the working directory", {std::nullopt, "", std::nullopt}, std::nullopt},
  };
  // Written after the table, just before the lookups, so no case can pass by way of a file created
  // later.
  write_file(with_cwd_claude / ".claude/local/claude", "");
  for (const auto& c : cases) EXPECT_EQ(find_claude(c.env), c.expected) << c.name;
  // The working directory is process-wide, so it is put back for the tests that follow.
  std::filesystem::current_path(original_cwd);
}

// Only trailing white space is removed, with Unicode's notion of white space, so a line of nothing
// but white space becomes empty. A cut multi-byte sequence at the end is replaced with U+FFFD
// rather than trimmed.
TEST(AgentOutputText, TrimsTrailingUnicodeWhiteSpaceOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"  a b \t\r", "  a b"},
      {"x\xC2\x85\xE1\x9A\x80\xE2\x80\x8A\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80\x0B\x0C", "x"},
      {"x\xE2\x80\x8B", "x\xE2\x80\x8B"},  // U+200B is not white space
      {" \xC2\xA0", ""},
      {"\xE2\x80", "\xEF\xBF\xBD"},  // a cut sequence is replaced, not trimmed
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sidecar_line_text(in), out) << in;
}

namespace {

// Runs `fn` on its own thread and gives its result. A call that has not returned after a minute
// is hung for good, waiting on a sidecar that never reads (the bound is generous: ten large sends
// take several seconds under the sanitizers on a loaded machine). The test program then ends at
// once with a message, since the hung thread can be neither joined nor left behind.
template <class F>
auto within_a_minute(F fn) -> std::optional<decltype(fn())> {
  auto future = std::async(std::launch::async, std::move(fn));
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    std::fprintf(stderr, "a call that must not block has been blocked for a minute\n");
    std::_Exit(1);
  }
  return future.get();
}

// A user_message command as compact JSON, with the text escaped by the library.
std::string user_message(const std::string& text) { return json{{"type", "user_message"}, {"text", text}}.dump(); }

}  // namespace

// The first sidecar reads its init line and then nothing until "go" exists; three one-MiB sends
// must each return at once with their bytes queued. A second session is answered meanwhile, and
// once "go" appears echo 3 relays all three whole and in order.
TEST(AgentSend, ASidecarThatStopsReadingNeverHoldsTheCallerAndTheBoundEndsTheQueue) {
  AgentShell a;
  // Reads its init line, then nothing until the file "go" exists.
  auto stuck =
      a.project("stuck", json::array({{{"read", 1}}, {{"out", "ready"}}, {{"wait_file", "go"}}, {{"echo", 3}}}));
  auto other = a.project("other", json::array({{{"read", 1}}, {{"echo", 1}}}));
  std::string id = a.start(stuck);
  std::string other_id = a.start(other);
  a.events->until(id, "ready");

  // Lines far larger than a pipe holds: each call returns at once, the bytes wait in order.
  const std::string big(1 << 20, 'x');
  std::vector<std::string> queued;
  for (int i = 0; i < 3; ++i) queued.push_back(user_message(std::to_string(i) + big));
  auto sent = within_a_minute([&] {
    std::vector<std::string> answers;
    for (const auto& line : queued) answers.push_back(a.send(id, line));
    return answers;
  });
  ASSERT_TRUE(sent) << "agent_send blocked on a sidecar that does not read";
  EXPECT_EQ(*sent, (std::vector<std::string>(3, "null")));

  // Other sessions and commands are answered meanwhile.
  EXPECT_EQ(a.send(other_id, R"({"type":"interrupt"})"), "null");
  EXPECT_EQ(a.events->until(other_id, R"({"type":"interrupt"})").back(), R"({"type":"interrupt"})");

  // Once the sidecar reads again it gets every line, whole and in order.
  write_file(stuck / "go", "");
  auto relayed = a.events->wait(id, [&](const std::string& p) { return p == queued.back(); });
  EXPECT_EQ(relayed, (std::vector<std::string>{"ready", queued[0], queued[1], queued[2]}));

  // A sidecar that never reads again: the queue is bounded, and the call that would pass the
  // bound fails with the write error, writing nothing of its line.
  auto never = a.project("never", json::array({{{"read", 1}}, {{"out", "ready"}}, {{"hang", true}}}));
  std::string never_id = a.start(never);
  a.events->until(never_id, "ready");
  // Ten one-MiB sends to a sidecar that never reads. The queue limit plus what the pipe buffers
  // lets eight or nine in; the last one fails without writing any of its line.
  auto filled = within_a_minute([&] {
    std::vector<std::string> answers;
    for (int i = 0; i < 10; ++i) answers.push_back(a.send(never_id, user_message(big)));
    return answers;
  });
  ASSERT_TRUE(filled) << "agent_send blocked on a sidecar that does not read";
  // 8 MiB may wait, besides what the pipe itself holds.
  auto accepted = std::count(filled->begin(), filled->end(), "null");
  EXPECT_GE(accepted, 8);
  EXPECT_LE(accepted, 9);
  EXPECT_EQ(
      filled->back().rfind("error: failed to write to agent sidecar: the child is not reading its standard input: ", 0),
      0u)
      << filled->back().substr(0, 200);
  // Shutting it down is not held up by the queue either.
  auto shut = within_a_minute([&] { return a.shutdown(never_id); });
  ASSERT_TRUE(shut);
  EXPECT_EQ(*shut, "null");
  EXPECT_EQ(a.events->until_terminated(never_id).back(), terminated(-1));
  a.shutdown(id);
  a.shutdown(other_id);
}

namespace {

// The process ids the sidecars of `project` wrote to "sidecar.pids", once there are `count`.
std::vector<pid_t> sidecar_pids(const std::filesystem::path& project, size_t count) {
  std::vector<pid_t> pids;
  eventually([&] {
    pids.clear();
    std::istringstream lines(std::filesystem::exists(project / "sidecar.pids") ? read_file(project / "sidecar.pids")
                                                                               : "");
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) pids.push_back(std::stoi(line));
    return pids.size() >= count;
  });
  return pids;
}

// Signal 0 sends nothing and only checks that the process can be signalled, so a zero result means
// it still exists.
bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0; }

// Records its pid, then never reads anything, its init line included.
const json kHangsBeforeReading = json::array({{{"pid_file", "sidecar.pids"}}, {{"hang", true}}});

}  // namespace

// The 70 KiB init line cannot fit in the pipe while nothing reads, so the start must queue the
// rest and return. The session is then live: its process exists, a command is taken behind the
// init line, and shutdown kills the process, which no longer exists afterwards.
TEST(AgentStart, ASidecarThatHangsBeforeReadingAnInitLineLargerThanItsPipeIsRegisteredAndStopped) {
  AgentShell a;
  auto project = a.project("hung", kHangsBeforeReading);
  const std::string context(70 * 1024, 'c');  // more than the pipe takes without a reader
  auto id = within_a_minute([&] { return a.start(project, nullptr, context); });
  ASSERT_TRUE(id);
  ASSERT_EQ(*id, "agent-0");
  auto pids = sidecar_pids(project, 1);
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(process_exists(pids[0]));
  // It is live: commands are taken (and wait behind the init line), and shutdown reaches it.
  EXPECT_EQ(a.send(*id, R"({"type":"interrupt"})"), "null");
  auto shut = within_a_minute([&] { return a.shutdown(*id); });
  ASSERT_TRUE(shut);
  EXPECT_EQ(*shut, "null");
  EXPECT_EQ(a.events->until_terminated(*id).back(), terminated(-1));
  EXPECT_FALSE(process_exists(pids[0]));
  EXPECT_EQ(a.send(*id, R"({"type":"interrupt"})"), "error: no live agent session: " + *id);
}

// The double waits for "go" before reading, so the 70 KiB init line and the command sent after the
// start both wait; echo 2 shows the init line arrives whole and before the command.
TEST(AgentStart, AnInitLineLargerThanThePipeReachesTheSidecarWholeAndAheadOfEveryCommand) {
  AgentShell a;
  // Reads nothing until the file "go" exists, then echoes the init line and one command.
  auto project = a.project("late", json::array({{{"wait_file", "go"}}, {{"echo", 2}}}));
  const std::string context(70 * 1024, 'c');
  auto id = within_a_minute([&] { return a.start(project, nullptr, context); });
  ASSERT_TRUE(id);
  EXPECT_EQ(a.send(*id, R"({"text":"first","type":"user_message"})"), "null");
  write_file(project / "go", "");
  auto relayed = a.events->until(*id, R"({"text":"first","type":"user_message"})");
  ASSERT_EQ(relayed.size(), 2u);
  EXPECT_EQ(relayed[0], R"({"claudePath":null,"cwd":)" + json(project.string()).dump() + R"(,"issueContext":")" +
                            context + R"(","type":"init"})");
  a.shutdown(*id);
}

// Numbers are written in their shortest round-trip text: lowercase exponents without a plus sign
// or leading zeros, an integer too large for 64 bits as a double, 100.0 keeping its decimal point,
// and 7 staying an integer.
TEST(AgentSend, RelayedNumbersAreWrittenInTheirShortestText) {
  AgentShell a;
  auto project = a.project("p", json::array({{{"read", 2}}, {{"out", "read all"}}}));
  std::string id = a.start(project);
  EXPECT_EQ(
      a.send(
          id,
          R"({"type":"tool_exec_result","ok":true,"correlationId":"c","result":[1e-07,1E+16,18446744073709551616,1e21,-2.0896405e-09,100.0,7]})"),
      "null");
  a.events->until(id, "read all");
  std::string log = AgentShell::input_log(project);
  EXPECT_EQ(
      log.substr(log.find('\n') + 1),
      R"({"correlationId":"c","ok":true,"result":[1e-7,1e16,1.8446744073709552e19,1e21,-2.0896405e-9,100.0,7],"type":"tool_exec_result"})"
      "\n");
  a.shutdown(id);
}

TEST(AgentStartFailures, AProjectPathHoldingNulStartsNothing) {
  AgentShell a;
  auto project = a.project("p", json::array({{{"read", 1}}}));
  // The length argument is needed, since a plain literal would stop at the NUL and the path would
  // lose its suffix.
  const std::string path = project.string() + std::string("\0/x", 3);
  EXPECT_EQ(a.start(path), "error: project directory does not exist: " + path);
  // No number was used up.
  EXPECT_EQ(a.start(project), "agent-0");
  a.shutdown("agent-0");
}
