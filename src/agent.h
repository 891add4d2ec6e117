#pragma once
// The agent runner: one `agent-sidecar` process per chat session, started in the project's
// directory. The sidecar's standard output is relayed line by line to the interface as events
// named "agent://<session id>"; the interface's commands are written to its standard input, one
// compact JSON line each.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dispatch.h"
#include "shell/child_process.h"
#include "util/json.h"
#include "util/poisonable.h"
#include "util/result.h"

namespace quarn {

// The environment variables the runner reads, as raw bytes (nothing when unset).
struct AgentEnvironment {
  std::optional<std::string> path;
  std::optional<std::string> home;
  std::optional<std::string> userprofile;

  static AgentEnvironment current();
};

struct AgentOptions {
  // Where "agent-sidecar" is looked up; nothing means the directory of the running executable.
  std::optional<std::filesystem::path> sidecar_dir;
  // The variables that the PATH and the `claude` lookup are computed from; nothing means this
  // process's own, read at each start.
  std::optional<AgentEnvironment> environment;
};

// The live sidecars by session id, and the counter that numbers the sessions of this run.
class AgentRegistry {
 public:
  AgentRegistry() = default;
  explicit AgentRegistry(AgentOptions options) : options_(std::move(options)) {}

  using Children = std::map<std::string, std::unique_ptr<child::StreamingChild>>;

  // The locked map; throws Unrecoverable when an earlier holder failed while holding it.
  Poisonable<Children>::Guard lock_children();
  std::string next_session_id();
  const AgentOptions& options() const { return options_; }

 private:
  AgentOptions options_;
  Poisonable<Children> children_;
  std::atomic<uint64_t> next_id_{0};
};

// The home directory for the agent: HOME, or USERPROFILE when HOME is unset. A value that is empty
// or not absolute counts as none, so nothing relative to the working directory is ever searched.
std::optional<std::string> agent_home_dir(const AgentEnvironment& env);

// PATH for the sidecar: the given PATH (empty when unset or not UTF-8) with "/opt/homebrew/bin",
// "/usr/local/bin" and <home>/.claude/local appended, each only when no entry equals it exactly.
std::string augmented_path(const AgentEnvironment& env);

// The `claude` tool: <home>/.claude/local/claude, /opt/homebrew/bin/claude, /usr/local/bin/claude,
// then each absolute PATH entry; the first that is a regular file (links followed).
std::optional<std::string> find_claude(const AgentEnvironment& env);

// A sidecar output line as it is relayed: UTF-8 with invalid bytes replaced by U+FFFD, trailing
// Unicode white space removed.
std::string sidecar_line_text(std::string_view bytes);

// The terminated event's text: {"type":"terminated","code":N}.
std::string terminated_payload_text(int code);

// Starts a sidecar for `project_path` and gives its session id.
Result<std::string> agent_start(ShellContext& ctx, const std::shared_ptr<AgentRegistry>& registry,
                                const std::string& project_path, const std::optional<std::string>& resume,
                                const std::optional<std::string>& issue_context);
// Writes `command` to the session's sidecar as one line.
Status agent_send(AgentRegistry& registry, const std::string& session_id, const json& command);
// Forgets the session, writes the shutdown line and kills the sidecar; never fails.
void agent_shutdown(AgentRegistry& registry, const std::string& session_id);
// agent_shutdown for every live session, then waits until each sidecar has been reaped; for the
// application's end.
void agent_shutdown_all(AgentRegistry& registry);

// agent_start (a task), agent_send and agent_shutdown (inline).
void register_agent_commands(Dispatcher& dispatcher);

}  // namespace quarn
