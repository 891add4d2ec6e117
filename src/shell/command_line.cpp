/*
 * Matches each argument against an option table, either by its exact name or, for options that
 * take a value, as NAME=VALUE, and hands the value to that option's apply.
 */
#include "shell/command_line.h"

#include <optional>

namespace quarn {

Status read_command_line(int argc, const char* const* argv, std::span<const CommandLineOption> options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const CommandLineOption* matched = nullptr;
    std::optional<std::string> inline_value;
    for (const auto& option : options) {
      if (arg == option.name) {
        matched = &option;
        break;
      }
      // A flag never matches the "=" form, so giving a flag "=1" ends as an unknown argument.
      if (option.takes_value && arg.size() > option.name.size() &&
          arg.compare(0, option.name.size(), option.name) == 0 && arg[option.name.size()] == '=') {
        matched = &option;
        inline_value = arg.substr(option.name.size() + 1);
        break;
      }
    }
    if (!matched) return err("unknown argument: " + arg);
    std::string value;
    if (inline_value) {
      value = std::move(*inline_value);
    } else if (matched->takes_value) {
      if (i + 1 >= argc) return err(matched->name + " needs a value");
      // The next argument becomes the value whatever it is, so "--port --help" gives "--help" to
      // --port.
      value = argv[++i];
    }
    if (Status applied = matched->apply(value); !applied) return applied;
  }
  return ok_status();
}

}  // namespace quarn
