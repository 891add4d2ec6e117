/*
 * Routes named calls to registered bodies and turns every outcome into an answer. ArgReader reads
 * typed arguments and throws CallRefused with one message form. run_body runs a body, maps its
 * Result and its exceptions to an Answer, and lets only Unrecoverable escape. dispatch runs an
 * Inline body on the calling thread and resolves the call at once; a Task body runs on the
 * runtime, and its answer is resolved through post_main. An Unrecoverable fault ends the process
 * when the body runs inline, but in a task it only fails the call.
 */
#include "dispatch.h"

#include <cstdio>
#include <cstdlib>

#include "shell/logging.h"
#include "util/errors.h"

namespace quarn {

namespace {
constexpr const char* kLogTarget = "app_lib::dispatch";
}

std::string command_not_found_text(const std::string& name) { return "command " + name + " not found"; }

// The text goes out as is, so a body must return JSON text, such as null.
Answer ok_answer(std::string json_text) { return Answer{true, std::move(json_text)}; }
// Invalid UTF-8 in the text (a tool's message, an exception's) is replaced, never thrown on.
Answer error_answer(const std::string& text) { return Answer{false, json_string_text(text)}; }

// Flushed by hand because _Exit ends the process at once, without flushing streams or running exit
// handlers and destructors.
void fatal_fault(const std::string& message) {
  log::error(kLogTarget, "unrecoverable fault: " + message);
  std::fprintf(stderr, "fatal: %s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

// ---- argument readers ----

std::string ArgReader::invalid(const char* key, const std::string& why) const {
  // Every argument refusal shares this form, naming the key and the command before the reason.
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + why;
}

const json* ArgReader::find(const char* key) const {
  // A call without parsed arguments is refused for every key, optional ones included.
  if (!args_) throw CallRefused(invalid(key, "expected a JSON value, the call carried raw bytes"));
  // Arguments that are not an object read as absent keys, so a required key reports itself
  // missing.
  if (!args_->is_object()) return nullptr;
  auto it = args_->find(key);
  return it == args_->end() ? nullptr : &*it;
}

const json& ArgReader::required(const char* key) const {
  const json* v = find(key);
  if (!v) throw CallRefused(invalid(key, "command " + command_ + " missing required key " + key));
  return *v;
}

std::string ArgReader::text(const char* key) const {
  const json& v = required(key);
  if (!v.is_string()) throw CallRefused(invalid(key, "invalid type: " + describe_json(v) + ", expected a string"));
  return v.get<std::string>();
}

std::optional<std::string> ArgReader::opt_text(const char* key) const {
  const json* v = find(key);
  // Absent and null both mean no value.
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) throw CallRefused(invalid(key, "invalid type: " + describe_json(*v) + ", expected a string"));
  return v->get<std::string>();
}

std::optional<uint64_t> ArgReader::opt_count(const char* key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  // Unsigned is tried first. A negative integer is refused as an invalid value, while a float,
  // even 3.0, is refused as an invalid type.
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  if (v->is_number_integer()) {
    int64_t n = v->get<int64_t>();
    if (n >= 0) return static_cast<uint64_t>(n);
    throw CallRefused(invalid(key, "invalid value: " + describe_json(*v) + ", expected a non-negative integer"));
  }
  throw CallRefused(invalid(key, "invalid type: " + describe_json(*v) + ", expected a non-negative integer"));
}

// Returns a copy of the value.
json ArgReader::any(const char* key) const { return required(key); }

std::vector<std::string> ArgReader::text_list(const char* key) const {
  const json& v = required(key);
  if (!v.is_array()) throw CallRefused(invalid(key, "invalid type: " + describe_json(v) + ", expected a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    // One non-string item refuses the whole list.
    if (!item.is_string())
      throw CallRefused(invalid(key, "invalid type: " + describe_json(item) + ", expected a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

json ArgReader::record_object(const char* key, const std::vector<std::string>& fields) const {
  const json& v = required(key);
  // An object passes whole, extra keys included.
  if (v.is_object()) return v;
  if (v.is_array()) {
    if (v.size() > fields.size())
      throw CallRefused(invalid(key, "invalid length " + std::to_string(v.size()) + ", expected at most " +
                                         std::to_string(fields.size()) + " fields"));
    json object = json::object();
    // Elements fill the fields by position, and the remaining fields stay absent: fields a, b, c
    // with [1, 2] give {"a": 1, "b": 2}.
    for (size_t i = 0; i < v.size(); ++i) object[fields[i]] = v[i];
    return object;
  }
  throw CallRefused(invalid(key, "invalid type: " + describe_json(v) + ", expected a record"));
}

std::string field_text(const json& object, const char* name) {
  auto it = object.find(name);
  // The message names only the field, not the call or the key.
  if (it == object.end()) throw FieldMismatch(std::string("missing field `") + name + "`");
  if (!it->is_string())
    throw FieldMismatch("invalid type: " + describe_json(*it) + ", expected a string for `" + name + "`");
  return it->get<std::string>();
}

std::optional<std::string> field_opt_text(const json& object, const char* name) {
  auto it = object.find(name);
  // Absent and null both give no value. These readers work on a record object, not on the call.
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string())
    throw FieldMismatch("invalid type: " + describe_json(*it) + ", expected a string for `" + name + "`");
  return it->get<std::string>();
}

std::optional<std::vector<std::string>> field_opt_text_list(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_array())
    throw FieldMismatch("invalid type: " + describe_json(*it) + ", expected a sequence for `" + name + "`");
  std::vector<std::string> out;
  for (const auto& item : *it) {
    if (!item.is_string())
      throw FieldMismatch("invalid type: " + describe_json(item) + ", expected a string in `" + name + "`");
    out.push_back(item.get<std::string>());
  }
  return out;
}

// ---- dispatch ----

void Dispatcher::add(const std::string& name, Runs runs, CommandBody body) {
  // A second add under the same name replaces the first. The shared pointer lets a running task
  // keep the command it started with.
  commands_[name] = std::make_shared<const Command>(Command{runs, std::move(body)});
}

namespace {

// Runs a body and turns its outcome into an answer. Gives nothing when the body stopped with an
// unrecoverable fault.
std::optional<Answer> run_body(ShellContext& ctx, const std::string& name, const Command& command,
                               const std::optional<json>& args) {
  ArgReader reader(name, args);
  // Hosts read calls with the nesting limit; a value built otherwise is refused here, before any
  // reader copies it recursively.
  if (args && json_deeper_than(*args, kMaxJsonDepth))
    return error_answer("invalid args for command `" + name + "`: nesting deeper than " +
                        std::to_string(kMaxJsonDepth) + " levels");
  try {
    Result<std::string> result = command.body(ctx, reader);
    if (result.ok()) return ok_answer(std::move(result).value());
    return error_answer(result.error());
  } catch (const CallRefused& e) {
    return error_answer(e.what());
  } catch (const Unrecoverable&) {
    // Rethrown for dispatch to handle: it is fatal inline and becomes an error answer in a task.
    throw;
  } catch (const std::exception& e) {
    log::error(kLogTarget, "command " + name + " failed unexpectedly: " + e.what());
    return error_answer(std::string("internal error: ") + e.what());
  } catch (...) {
    log::error(kLogTarget, "command " + name + " failed unexpectedly");
    return error_answer("internal error: command " + name + " failed unexpectedly");
  }
}

}  // namespace

bool Dispatcher::dispatch(ShellContext& ctx, Call call) const {
  auto it = commands_.find(call.name);
  // An unknown name is left to the caller, which learns of it from the false result.
  if (it == commands_.end()) return false;
  std::shared_ptr<const Command> command = it->second;
  if (command->runs == Runs::Inline) {
    std::optional<Answer> answer;
    try {
      answer = run_body(ctx, call.name, *command, call.args);
    } catch (const Unrecoverable& e) {
      // fatal_fault never returns, so `answer` is always set when it is read below.
      fatal_fault(e.what());
    }
    // An inline call is answered before dispatch returns, on the calling thread.
    call.resolve(std::move(*answer));
    return true;
  }
  // ctx is captured by reference, so it must outlive every spawned task. The call, its resolver
  // included, is moved into the task.
  ctx.runtime.spawn([&ctx, command, call = std::move(call)]() mutable {
    std::optional<Answer> answer;
    try {
      answer = run_body(ctx, call.name, *command, call.args);
    } catch (const Unrecoverable& e) {
      // A poisoned lock ends the task, but the caller is still answered: a call that never
      // settles would hold the interface (and a browser-host thread) for ever.
      log::error(kLogTarget, "task of command " + call.name + " stopped: " + e.what());
      answer = error_answer(e.what());
    } catch (...) {
      // Anything else still answers the call, so that no caller waits for ever.
      answer = error_answer("internal error: the task of command " + call.name + " failed");
    }
    // The answer is handed to the main thread, where the resolver runs.
    ctx.post_main(
        [resolve = std::move(call.resolve), answer = std::move(*answer)]() mutable { resolve(std::move(answer)); });
  });
  return true;
}

}  // namespace quarn
