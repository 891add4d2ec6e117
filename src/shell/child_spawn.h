#pragma once
// What the files of the child-process facility share among themselves; callers outside it use
// shell/child_process.h. Pipes whose ends are close-on-exec, reaping, the argument and environment
// vectors the system takes, and the start of a child on three fresh pipes.
#include <sys/types.h>

#include <string>
#include <vector>

#include "util/file_io.h"
#include "util/result.h"

namespace quarn::child {

// Of shell/child_process.h.
struct ExitStatus;
struct SpawnRequest;

struct Pipe {
  Fd read;
  Fd write;
};

// A pipe with both ends close-on-exec.
Result<Pipe> make_pipe();

void set_nonblocking(int fd);

// Waits for `pid` to end and reaps it, retrying after interruptions; an empty status when the wait
// itself fails.
ExitStatus reap(pid_t pid);

// The argument and environment vectors of `spec` as the system takes them (null-terminated),
// pointing into strings of their own.
class ExecArguments {
 public:
  explicit ExecArguments(const SpawnRequest& spec);
  ExecArguments(const ExecArguments&) = delete;
  ExecArguments& operator=(const ExecArguments&) = delete;
  char* const* argv() const { return argv_.data(); }
  char* const* envp() const { return envp_.data(); }

 private:
  std::vector<std::string> args_;
  std::vector<std::string> env_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

// A started child and our ends of its three standard pipes.
struct PipedChild {
  pid_t pid;
  Fd stdin_write, stdout_read, stderr_read;
};

// Starts `spec` on three new pipes; only the child holds their other ends afterwards.
Result<PipedChild> spawn_with_pipes(const SpawnRequest& spec);

// Starts `spec` as a child tied to this process's life (SpawnRequest::end_with_parent), with the
// given descriptors as its standard input, output and error. `spec` holds no NUL character.
Result<pid_t> spawn_tied_process(const SpawnRequest& spec, int in_fd, int out_fd, int err_fd);

}  // namespace quarn::child
