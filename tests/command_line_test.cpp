/*
 * Checks read_command_line against three options: --port takes a value, --test-hooks is a flag,
 * and --port-range shares its start with --port. Each case in a table of argument lists goes
 * through a helper that records, in order, every value the handlers accept and the first error
 * that stops the reading.
 */
#include "shell/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace quarn;

namespace {

// What a reading of the options below ends with: what each option was given, in order, or the error.
struct Reading {
  std::vector<std::string> applied;
  std::optional<std::string> error;
};

// Puts "program" in front of the arguments as argv[0], so each case lists only what follows it.
Reading read(std::vector<const char*> args) {
  Reading reading;
  // Builds one handler for each option name. A handler refuses the value "bad", which shows that a
  // handler's error ends the reading. Any other value is recorded as name=value, so a flag shows
  // up as "hooks=" with its empty value.
  auto record = [&reading](const char* name) {
    return [&reading, name](const std::string& value) -> Status {
      if (value == "bad") return err(std::string("invalid ") + name + ": " + value);
      reading.applied.push_back(std::string(name) + "=" + value);
      return ok_status();
    };
  };
  const CommandLineOption options[] = {
      {"--port", true, record("port")},
      {"--test-hooks", false, record("hooks")},
      {"--port-range", true, record("range")},
  };
  args.insert(args.begin(), "program");
  // The error is stored only on failure, and applied keeps what ran before it; for example,
  // "--port 1 --verbose" leaves port=1 applied.
  if (auto status = read_command_line(static_cast<int>(args.size()), args.data(), options); !status)
    reading.error = status.error();
  return reading;
}

}  // namespace

TEST(CommandLine, ReadsFlagsAndValuesInEitherFormAndNamesTheFirstProblem) {
  using Applied = std::vector<std::string>;
  const struct {
    const char* name;
    std::vector<const char*> args;
    Applied applied;
    std::optional<std::string> error;
  } cases[] = {
      {"nothing", {}, {}, std::nullopt},
      {"a value after its option", {"--port", "0"}, {"port=0"}, std::nullopt},
      {"a value after '='", {"--port=8080"}, {"port=8080"}, std::nullopt},
      {"an empty value after '='", {"--port="}, {"port="}, std::nullopt},
      {"a value that looks like an option", {"--port", "--test-hooks"}, {"port=--test-hooks"}, std::nullopt},
      {"a flag", {"--test-hooks", "--port", "1"}, {"hooks=", "port=1"}, std::nullopt},
      {"a longer name with a common start", {"--port-range", "5", "--port=6"}, {"range=5", "port=6"}, std::nullopt},
      {"the same option twice applies both", {"--port", "1", "--port", "2"}, {"port=1", "port=2"}, std::nullopt},
      {"a missing value", {"--test-hooks", "--port"}, {"hooks="}, "--port needs a value"},
      {"an unknown argument", {"--port", "1", "--verbose", "--port", "2"}, {"port=1"}, "unknown argument: --verbose"},
      {"a bare word", {"port"}, {}, "unknown argument: port"},
      {"a flag given a value", {"--test-hooks=1"}, {}, "unknown argument: --test-hooks=1"},
      {"a prefix of a name", {"--por", "1"}, {}, "unknown argument: --por"},
      {"a refused value stops the reading", {"--port", "bad", "--test-hooks"}, {}, "invalid port: bad"},
  };
  // Each case's name is streamed into its failure messages so a failing row can be found.
  for (const auto& c : cases) {
    Reading reading = read(c.args);
    EXPECT_EQ(reading.applied, c.applied) << c.name;
    EXPECT_EQ(reading.error, c.error) << c.name;
  }
}
