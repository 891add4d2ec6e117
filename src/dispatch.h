#pragma once
// The command dispatcher: matches a call's name against the registered commands, decodes the
// arguments, borrows shared objects and answers the call, at once (inline commands, on the main
// thread) or from a task on the worker pool (task commands).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "shell/bridge.h"
#include "util/json.h"
#include "util/result.h"

namespace quarn {

// A call refused before its body runs (bad arguments, a shared object not registered).
struct CallRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Thrown by record field readers; the reader of the record adds the key and the command.
struct FieldMismatch : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Decodes a call's arguments by kind. Each reader throws CallRefused with the shell's text.
class ArgReader {
 public:
  ArgReader(const std::string& command, const std::optional<json>& args) : command_(command), args_(args) {}

  std::string text(const char* key) const;
  std::optional<std::string> opt_text(const char* key) const;
  std::optional<uint64_t> opt_count(const char* key) const;
  json any(const char* key) const;
  // The same value, not copied: for a reader that checks it before it takes it.
  const json& any_ref(const char* key) const { return required(key); }
  std::vector<std::string> text_list(const char* key) const;
  // A record given as an object, or as an array of its fields in `fields` order; answered as an
  // object. `decode` reads the fields and may throw FieldMismatch.
  template <class R>
  R record(const char* key, const std::vector<std::string>& fields, R (*decode)(const json& object)) const {
    json object = record_object(key, fields);
    try {
      return decode(object);
    } catch (const FieldMismatch& e) {
      throw CallRefused(invalid(key, e.what()));
    }
  }

  const std::string& command() const { return command_; }

  // The refusal of the value under `key`, with the shell's invalid-arguments text and `why`: for
  // commands that check more of a value than its kind.
  CallRefused refusal(const char* key, const std::string& why) const { return CallRefused(invalid(key, why)); }

 private:
  const json* find(const char* key) const;
  const json& required(const char* key) const;
  json record_object(const char* key, const std::vector<std::string>& fields) const;
  std::string invalid(const char* key, const std::string& why) const;

  const std::string& command_;
  const std::optional<json>& args_;
};

// Field readers for records (throw FieldMismatch).
std::string field_text(const json& object, const char* name);
std::optional<std::string> field_opt_text(const json& object, const char* name);
std::optional<std::vector<std::string>> field_opt_text_list(const json& object, const char* name);

enum class Runs { Inline, Task };

// A command's body: decodes its arguments, borrows its objects, runs, and gives its result as JSON
// text or its error string.
using CommandBody = std::function<Result<std::string>(ShellContext& ctx, const ArgReader& args)>;

struct Command {
  Runs runs;
  CommandBody body;
};

// The shared object of type T registered under the parameter name `param`.
template <class T>
std::shared_ptr<T> borrow(ShellContext& ctx, const ArgReader& args, const char* param) {
  auto object = ctx.registry.get<T>();
  if (!object)
    throw CallRefused("state not managed for parameter `" + std::string(param) + "` of command `" + args.command() +
                      "`: it was never registered");
  return object;
}

class Dispatcher {
 public:
  void add(const std::string& name, Runs runs, CommandBody body);
  bool has(const std::string& name) const { return commands_.count(name) != 0; }
  size_t size() const { return commands_.size(); }

  // Answers `call` (or starts the task that will) and gives true when its name is registered;
  // gives false without answering otherwise.
  bool dispatch(ShellContext& ctx, Call call) const;

 private:
  std::unordered_map<std::string, std::shared_ptr<const Command>> commands_;
};

// The text the shell rejects a call to an unknown command with.
std::string command_not_found_text(const std::string& name);

Answer ok_answer(std::string json_text);
Answer error_answer(const std::string& text);

// Ends the program at once with `message` (a fault in an inline command).
[[noreturn]] void fatal_fault(const std::string& message);

}  // namespace quarn
