#pragma once
// The application's one way of starting other programs: posix_spawn with pipes, never a shell.
//
// - Programs are named by path; `find_program` resolves a bare name on a PATH value ourselves, so
//   the search rules are ours (empty and relative PATH entries are skipped).
// - Every pipe is created close-on-exec, so a child never inherits another child's pipe ends.
// - SIGPIPE is ignored process-wide (`ignore_sigpipe`): a write to a child that has gone away is an
//   error value, never the end of this process. Children start with the default SIGPIPE action and
//   an empty signal mask.
// - A child is signalled only while it has not been reaped, so a recycled pid is never hit.
// - A child may be tied to this process's life (`SpawnRequest::end_with_parent`): it is killed when
//   this process ends, however it ends (kill -9 included).
//
// Declared here, made in four files: child_process.cpp (starting a child, run to completion),
// program_lookup.cpp (`find_program`, `current_environment`, `environment_with`), tied_child.cpp
// (the thread that forks the tied children) and streaming_child.cpp; what they share among
// themselves is child_spawn.h.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "util/result.h"

namespace quarn::child {

// Ignores SIGPIPE for the whole process. Idempotent; set-up calls it once, and both spawn forms
// call it as well so that no caller can forget.
void ignore_sigpipe();

// The first entry of `path_value` (a PATH-style list split at ':') under which `name` is an
// executable regular file, as "<entry>/<name>". Empty and relative entries are skipped: an empty
// entry would otherwise mean the current directory. A `name` that is empty or holds a '/' is
// never looked up. Nothing when no entry holds it.
std::optional<std::string> find_program(std::string_view name, std::string_view path_value);

// Why `name` cannot be started when `find_program` found it under no entry of `path_value`: the
// system's error for the first searched entry that holds something of that name, such as a file
// without execute permission (EACCES); ENOENT when none does.
int find_program_error(std::string_view name, std::string_view path_value);

// A copy of this process's environment ("K=V" entries).
std::vector<std::string> current_environment();

// A copy of this process's environment ("K=V" entries) with `key` set to `value` (replaced where
// present, appended otherwise).
std::vector<std::string> environment_with(const std::string& key, const std::string& value);

// How a child ended: its exit code, or the signal that ended it.
struct ExitStatus {
  std::optional<int> code;
  std::optional<int> signal;

  bool success() const { return code && *code == 0; }
  // "exit status: 2", "signal: 9 (SIGKILL)".
  std::string text() const;
};

struct SpawnRequest {
  std::string program;            // path of the executable (find_program gives one)
  std::vector<std::string> args;  // the arguments after argv[0], each passed as it is
  std::filesystem::path cwd;      // working directory; empty keeps this process's
  std::vector<std::string> env;   // the child's whole environment, "K=V" entries
  // The child gets SIGKILL when this process ends, also when it is killed without a chance to
  // clean up. Such a child is started by fork and exec on one thread that lives as long as the
  // process (the kernel ties the parent-death signal to the forking thread, not the process).
  bool end_with_parent = false;
};

struct RunOutput {
  ExitStatus status;
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// Runs a child to completion: feeds it `stdin_bytes` (then end of input), reads standard output
// and standard error at the same time (so a child that prints more than a pipe holds cannot stall
// on either), waits until both reach their end, then reaps the child. No time limit. An error
// carries the system's text when the child could not be started or its pipes failed.
Result<RunOutput> run_to_completion(const SpawnRequest& spec, std::string_view stdin_bytes = {});

// What a streaming child reports.
struct ChildEvent {
  enum class Kind { Stdout, Stderr, Error, Terminated };
  Kind kind;
  std::string data;              // the bytes (Stdout, Stderr) or the error text (Error)
  std::optional<int> exit_code;  // Terminated: the code, nothing when a signal ended the child
};

using EventSink = std::function<void(ChildEvent)>;

// A long-running child with a standard-input pipe whose output arrives as events.
//
// Events are delivered to the sink from the handle's own threads (one reader per output pipe and
// one waiter), one call at a time, never concurrently. Every Stdout and Stderr event comes before
// the single Terminated event, which is always the last. Output that the child itself wrote is
// always delivered; once it has been reaped, bytes that a grandchild still writes to an inherited
// pipe are not waited for.
//
// Destroying the handle kills the child when it is still running (SIGKILL), closes its standard
// input and waits until the remaining events, Terminated included, have been delivered; no thread
// or descriptor outlives it. The sink may drop the last owner of the handle from inside an event:
// the destructor then cannot wait for its own threads; it kills the child and lets them finish
// by themselves (they hold what they use), the remaining events still arriving.
class StreamingChild {
 public:
  static Result<std::unique_ptr<StreamingChild>> spawn(const SpawnRequest& spec, EventSink sink);

  ~StreamingChild();
  StreamingChild(const StreamingChild&) = delete;
  StreamingChild& operator=(const StreamingChild&) = delete;

  // How many bytes of standard input may wait for a child that does not read them.
  static constexpr size_t kStdinQueueLimit = 8u << 20;

  // Hands all of `bytes` to the child's standard input without blocking: written at once while the
  // pipe has room, the rest queued for the handle's writer thread, in order. An error text (never a
  // signal) when the input is closed, the child has gone away ("Broken pipe"), an earlier queued
  // write failed, or the bytes would make more than kStdinQueueLimit wait (then nothing of them is
  // written). Concurrent writes do not interleave. A queued write that fails later makes every
  // later call fail with its error.
  Status write_stdin(std::string_view bytes);
  // Closes the child's standard input (end of input). Harmless when already closed.
  void close_stdin();
  // Sends SIGKILL unless the child has already been reaped; harmless after it ended.
  void kill();

  int pid() const;

  struct Shared;

 private:
  explicit StreamingChild(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
  std::vector<std::thread> threads_;  // two readers, the waiter and the standard-input writer
};

}  // namespace quarn::child
