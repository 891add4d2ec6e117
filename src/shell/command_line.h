#pragma once
// The executables' command lines: each argument is an option of a table, a flag ("--name") or an
// option with one value ("--name VALUE" or "--name=VALUE"). Reading stops at the first problem,
// which is given as text for the usage message.
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "util/result.h"

namespace quarn {

struct CommandLineOption {
  std::string name;  // with its dashes: "--port"
  bool takes_value = false;
  // Takes the option's value (empty for a flag); an error says why the value is not acceptable.
  std::function<Status(const std::string& value)> apply;
};

// Applies argv[1] to argv[argc - 1] in order, each to its option. Errors: "unknown argument: ARG"
// (a flag given "=VALUE" included), "NAME needs a value", or the error of the option's `apply`.
Status read_command_line(int argc, const char* const* argv, std::span<const CommandLineOption> options);

}  // namespace quarn
