#include "agent.h"

#include <sys/stat.h>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "shell/logging.h"
#include "shell/search_path.h"
#include "util/errors.h"
#include "util/start_signal.h"
#include "util/utf8.h"

namespace quarn {

namespace {

constexpr const char* kLogTarget = "app_lib::agent";
constexpr const char* kSidecarName = "agent-sidecar";
constexpr const char* kSidecarHint =
    "agent sidecar not found (the agent-sidecar executable is built separately and must be placed beside the "
    "quarn-dashboard executable)";

std::optional<std::string> env_bytes(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

bool is_existing_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);  // follows symbolic links
}

// The sidecar's path, once it is known to be there: a missing file is reported with the hint of
// where it belongs, not as a failed spawn.
Result<std::filesystem::path> sidecar_path(const AgentOptions& options) {
  std::filesystem::path path;
  if (options.sidecar_dir) {
    path = *options.sidecar_dir / kSidecarName;
  } else {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return err("cannot determine the executable's directory: " + os_error_text(ec.value()));
    path = exe.parent_path() / kSidecarName;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR))
    return err(path.string() + ": " + os_error_text(errno));
  return path;
}

// Hands one line to the sidecar without waiting: what its input cannot take at once is queued, so
// that a sidecar that stops reading never holds the caller.
Status write_line(child::StreamingChild& sidecar, const json& value) {
  std::string line = dump_compact(value);
  line += '\n';
  auto written = sidecar.write_stdin(line);
  if (!written) return err("failed to write to agent sidecar: " + written.error());
  return ok_status();
}

// Holds the forwarder back from acting on the sidecar's end until the start has either registered
// the session or given up on it, so an early exit never leaves an entry behind.
using StartGate = StartSignal;

struct GateOpener {
  std::shared_ptr<StartGate> gate;
  ~GateOpener() { gate->give(); }
};

void remove_child(const std::weak_ptr<AgentRegistry>& registry, const std::string& session_id) {
  auto live = registry.lock();
  if (!live) return;
  auto children = live->lock_children();
  children->erase(session_id);  // drops the handle while the lock is held
}

// Relays one sidecar's events: its output lines to the interface, its error lines and pipe
// failures to the log, and its end as the terminated event. The child-process handle calls it one
// event at a time, in order.
class Forwarder {
 public:
  using Emit = std::function<void(const std::string& event, const std::string& payload_json)>;

  Forwarder(Emit emit, std::weak_ptr<AgentRegistry> registry, std::string session_id, std::shared_ptr<StartGate> gate)
      : emit_(std::move(emit)),
        registry_(std::move(registry)),
        session_id_(std::move(session_id)),
        event_name_("agent://" + session_id_),
        gate_(std::move(gate)) {}

  void handle(child::ChildEvent event) {
    if (ended_) return;
    switch (event.kind) {
      case child::ChildEvent::Kind::Stdout:
        split_lines(stdout_partial_, event.data, [this](std::string_view line) { relay(line); });
        break;
      case child::ChildEvent::Kind::Stderr:
        split_lines(stderr_partial_, event.data, [this](std::string_view line) { log_stderr(line); });
        break;
      case child::ChildEvent::Kind::Error:
        log::warn(kLogTarget, "[agent " + session_id_ + "] pipe error: " + event.data);
        break;
      case child::ChildEvent::Kind::Terminated:
        finish(event.exit_code.value_or(-1));
        break;
    }
  }

 private:
  template <class F>
  static void split_lines(std::string& partial, const std::string& data, F&& on_line) {
    partial += data;
    size_t start = 0;
    for (size_t end = partial.find('\n'); end != std::string::npos; end = partial.find('\n', start)) {
      on_line(std::string_view(partial).substr(start, end - start));
      start = end + 1;
    }
    partial.erase(0, start);
  }

  void relay(std::string_view bytes) {
    std::string line = sidecar_line_text(bytes);
    if (line.empty() || !emit_) return;
    emit_(event_name_, json_string_text(line));
  }

  void log_stderr(std::string_view bytes) {
    log::debug(kLogTarget, "[agent " + session_id_ + "] " + sidecar_line_text(bytes));
  }

  void finish(int code) {
    // A last line without a line feed is still a line.
    if (!stdout_partial_.empty()) relay(std::exchange(stdout_partial_, {}));
    if (!stderr_partial_.empty()) log_stderr(std::exchange(stderr_partial_, {}));
    gate_->wait();
    ended_ = true;
    // The entry goes before the event, so that whoever hears of the end can no longer reach it.
    try {
      remove_child(registry_, session_id_);
    } catch (const Unrecoverable& e) {
      log::error(kLogTarget, "[agent " + session_id_ + "] forwarding stopped: " + e.what());
      return;
    }
    if (emit_) emit_(event_name_, json_string_text(terminated_payload_text(code)));
  }

  Emit emit_;
  std::weak_ptr<AgentRegistry> registry_;
  std::string session_id_;
  std::string event_name_;
  std::shared_ptr<StartGate> gate_;
  std::string stdout_partial_;
  std::string stderr_partial_;
  bool ended_ = false;
};

}  // namespace

AgentEnvironment AgentEnvironment::current() {
  return AgentEnvironment{env_bytes("PATH"), env_bytes("HOME"), env_bytes("USERPROFILE")};
}

Poisonable<AgentRegistry::Children>::Guard AgentRegistry::lock_children() {
  auto guard = children_.lock();
  if (!guard) throw Unrecoverable("agent registry mutex poisoned");
  return std::move(*guard);
}

std::string AgentRegistry::next_session_id() {
  return "agent-" + std::to_string(next_id_.fetch_add(1, std::memory_order_relaxed));
}

std::optional<std::string> agent_home_dir(const AgentEnvironment& env) {
  const std::optional<std::string>& value = env.home ? env.home : env.userprofile;
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return value;
}

std::string augmented_path(const AgentEnvironment& env) {
  std::vector<std::string> dirs = {"/opt/homebrew/bin", "/usr/local/bin"};
  if (auto home = agent_home_dir(env))
    dirs.push_back(utf8_lossy((std::filesystem::path(*home) / ".claude/local").string()));
  return child::path_with_dirs(child::usable_path(env.path), dirs);
}

std::optional<std::string> find_claude(const AgentEnvironment& env) {
  std::vector<std::filesystem::path> candidates;
  if (auto home = agent_home_dir(env)) candidates.push_back(std::filesystem::path(*home) / ".claude/local/claude");
  candidates.emplace_back("/opt/homebrew/bin/claude");
  candidates.emplace_back("/usr/local/bin/claude");
  for (const auto& candidate : candidates)
    if (is_existing_file(candidate)) return utf8_lossy(candidate.string());
  if (!env.path || !is_valid_utf8(*env.path)) return std::nullopt;
  for (std::string_view entry : child::path_entries(*env.path)) {
    if (!child::is_searched_entry(entry)) continue;
    auto candidate = std::filesystem::path(entry) / "claude";
    if (is_existing_file(candidate)) return utf8_lossy(candidate.string());
  }
  return std::nullopt;
}

std::string sidecar_line_text(std::string_view bytes) { return trim_trailing_unicode_space(utf8_lossy(bytes)); }

std::string terminated_payload_text(int code) { return R"({"type":"terminated","code":)" + std::to_string(code) + "}"; }

Result<std::string> agent_start(ShellContext& ctx, const std::shared_ptr<AgentRegistry>& registry,
                                const std::string& project_path, const std::optional<std::string>& resume,
                                const std::optional<std::string>& issue_context) {
  std::error_code ec;
  if (has_nul(project_path) || !std::filesystem::is_directory(project_path, ec))
    return err("project directory does not exist: " + project_path);

  std::string session_id = registry->next_session_id();

  auto program = sidecar_path(registry->options());
  if (!program) return err(std::string(kSidecarHint) + ": " + program.error());

  AgentEnvironment env = registry->options().environment.value_or(AgentEnvironment::current());
  json init = json::object();
  init["type"] = "init";
  init["cwd"] = project_path;
  auto claude = find_claude(env);
  init["claudePath"] = claude ? json(*claude) : json(nullptr);
  if (resume) init["resume"] = *resume;
  if (issue_context) init["issueContext"] = *issue_context;

  child::SpawnRequest spec;
  spec.program = program->string();
  spec.cwd = project_path;
  spec.env = child::environment_with("PATH", augmented_path(env));
  // A sidecar never outlives the application, however the application ends.
  spec.end_with_parent = true;

  auto gate = std::make_shared<StartGate>();
  auto forwarder = std::make_shared<Forwarder>(ctx.emit, registry, session_id, gate);
  auto spawned =
      child::StreamingChild::spawn(spec, [forwarder](child::ChildEvent event) { forwarder->handle(std::move(event)); });
  if (!spawned) {
    gate->give();
    return err("failed to spawn agent sidecar: " + spawned.error());
  }
  std::unique_ptr<child::StreamingChild> sidecar = std::move(spawned).value();
  // Declared after the handle so the gate opens before a handle left here is dropped: dropping
  // waits for the forwarder, which waits for the gate.
  GateOpener opener{gate};

  // The first line is handed over and the session registered in one step under the registry's
  // lock, so no command can precede the line. The line goes through the same queue as every
  // command and nothing here waits for the sidecar to read it: agent_shutdown and the
  // application's end reach the sidecar at once, whatever it does with its input.
  auto children = registry->lock_children();
  if (auto written = write_line(*sidecar, init); !written) {
    // A sidecar that cannot be given its first line is of no use to anyone: stop it.
    sidecar->kill();
    return written.take_error();
  }
  (*children)[session_id] = std::move(sidecar);
  return session_id;
}

Status agent_send(AgentRegistry& registry, const std::string& session_id, const json& command) {
  auto children = registry.lock_children();
  auto it = children->find(session_id);
  if (it == children->end()) return err("no live agent session: " + session_id);
  return write_line(*it->second, command);
}

void agent_shutdown(AgentRegistry& registry, const std::string& session_id) {
  std::unique_ptr<child::StreamingChild> sidecar;
  {
    auto children = registry.lock_children();
    auto it = children->find(session_id);
    if (it == children->end()) return;
    sidecar = std::move(it->second);
    children->erase(it);
  }
  (void)write_line(*sidecar, json{{"type", "shutdown"}});
  sidecar->kill();
}

void agent_shutdown_all(AgentRegistry& registry) {
  AgentRegistry::Children sidecars;
  {
    auto children = registry.lock_children();
    sidecars.swap(*children);
  }
  for (auto& [session_id, sidecar] : sidecars) {
    (void)write_line(*sidecar, json{{"type", "shutdown"}});
    sidecar->kill();
  }
  // Dropping the handles waits until every sidecar has been reaped.
  sidecars.clear();
}

void register_agent_commands(Dispatcher& d) {
  d.add("agent_start", Runs::Task, [](ShellContext& ctx, const ArgReader& args) -> Result<std::string> {
    auto project_path = args.text("projectPath");
    auto resume = args.opt_text("resume");
    auto issue_context = args.opt_text("issueContext");
    auto registry = borrow<AgentRegistry>(ctx, args, "registry");
    auto session_id = agent_start(ctx, registry, project_path, resume, issue_context);
    if (!session_id) return session_id.take_error();
    return dump_compact(json(*session_id));
  });
  d.add("agent_send", Runs::Inline, [](ShellContext& ctx, const ArgReader& args) -> Result<std::string> {
    auto session_id = args.text("sessionId");
    auto command = args.any("command");
    auto registry = borrow<AgentRegistry>(ctx, args, "registry");
    auto sent = agent_send(*registry, session_id, command);
    if (!sent) return sent.take_error();
    return std::string("null");
  });
  d.add("agent_shutdown", Runs::Inline, [](ShellContext& ctx, const ArgReader& args) -> Result<std::string> {
    auto session_id = args.text("sessionId");
    auto registry = borrow<AgentRegistry>(ctx, args, "registry");
    agent_shutdown(*registry, session_id);
    return std::string("null");
  });
}

}  // namespace quarn
