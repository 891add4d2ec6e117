/*
 * Turns issue records into `qn` command lines, runs `qn` in a project directory and reads back its
 * output as trimmed text or a JSON array. A record is first decoded from its JSON object by
 * decode_create_issue_input or decode_update_issue_input. One of the *_args builders then turns it
 * into an argument vector, which run_qn_capture executes. run_qn_capture checks the directory and
 * the arguments, finds `qn` on an augmented PATH and waits for it to end. run_qn_list parses that
 * text, and the issue functions run check_issue_id before starting any process.
 */
#include "tracker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

#include "dispatch.h"
#include "shell/child_process.h"
#include "shell/search_path.h"
#include "util/errors.h"
#include "util/utf8.h"

namespace quarn {

namespace {

// The two directories augment_path adds to the child's PATH, in this order.
constexpr const char* kHomebrewBin = "/opt/homebrew/bin";
constexpr const char* kUsrLocalBin = "/usr/local/bin";

// Used for both the child's standard output and its standard error, so messages and results are
// trimmed the same way.
std::string decoded_trimmed(std::string_view bytes) { return trim_unicode_space(utf8_lossy(bytes)); }

// A flag and its value, added when the trimmed value is not empty.
void add_trimmed(std::vector<std::string>& args, const char* flag, const std::optional<std::string>& value) {
  if (!value) return;
  std::string trimmed = trim_unicode_space(*value);
  // A value made only of white space counts as absent, so a flag is never passed with an empty
  // value: "  high " gives "-p", "high", while "   " adds nothing.
  if (trimmed.empty()) return;
  args.push_back(flag);
  args.push_back(std::move(trimmed));
}

// "--labels" and the trimmed, non-empty labels joined with ",", when there is at least one.
void add_labels(std::vector<std::string>& args, const std::optional<std::vector<std::string>>& labels) {
  if (!labels) return;
  std::string joined;
  for (const auto& label : *labels) {
    std::string trimmed = trim_unicode_space(label);
    // Empty entries are dropped before joining, so {" a ", "", "b"} gives "--labels", "a,b" and {"
    // "} adds no flag at all.
    if (trimmed.empty()) continue;
    if (!joined.empty()) joined += ',';
    joined += trimmed;
  }
  if (joined.empty()) return;
  args.push_back("--labels");
  args.push_back(std::move(joined));
}

}  // namespace

// ---- records ----

const std::vector<std::string>& create_issue_input_fields() {
  // Built once on first call and returned by reference. The nine names leave out "labels", so the
  // array form cannot carry labels.
  static const std::vector<std::string> fields{"title",      "description", "priority", "issue_type", "parent",
                                               "acceptance", "design",      "notes",    "deps"};
  return fields;
}

// Ten names: "id" comes first and "status" is included, but there is no "deps".
const std::vector<std::string>& update_issue_input_fields() {
  static const std::vector<std::string> fields{"id",     "title",  "description", "priority", "issue_type",
                                               "status", "parent", "acceptance",  "design",   "notes"};
  return fields;
}

// Only "title" is required (field_text); every other field stays empty when absent. Both "deps"
// and "labels" are read as lists of text.
CreateIssueInput decode_create_issue_input(const json& o) {
  CreateIssueInput in;
  in.title = field_text(o, "title");
  in.description = field_opt_text(o, "description");
  in.priority = field_opt_text(o, "priority");
  in.issue_type = field_opt_text(o, "issue_type");
  in.parent = field_opt_text(o, "parent");
  in.acceptance = field_opt_text(o, "acceptance");
  in.design = field_opt_text(o, "design");
  in.notes = field_opt_text(o, "notes");
  in.deps = field_opt_text_list(o, "deps");
  in.labels = field_opt_text_list(o, "labels");
  return in;
}

// "id" is the one required field. The record has no dependency field, so an update cannot change
// dependencies.
UpdateIssueInput decode_update_issue_input(const json& o) {
  UpdateIssueInput in;
  in.id = field_text(o, "id");
  in.title = field_opt_text(o, "title");
  in.description = field_opt_text(o, "description");
  in.priority = field_opt_text(o, "priority");
  in.issue_type = field_opt_text(o, "issue_type");
  in.status = field_opt_text(o, "status");
  in.parent = field_opt_text(o, "parent");
  in.acceptance = field_opt_text(o, "acceptance");
  in.design = field_opt_text(o, "design");
  in.notes = field_opt_text(o, "notes");
  in.labels = field_opt_text_list(o, "labels");
  return in;
}

// ---- PATH ----

std::string augment_path(std::optional<std::string_view> path_value) {
  static const std::string dirs[] = {kHomebrewBin, kUsrLocalBin};
  // Per the header rule, "/usr/local/bin:/usr/bin" ends up with only "/opt/homebrew/bin" appended,
  // since "/usr/local/bin" is already a piece.
  return child::path_with_dirs(std::string(path_value.value_or("")), dirs);
}

std::string augmented_path() {
  const char* value = std::getenv("PATH");
  // An unset PATH is passed on as nothing rather than as an empty string.
  return augment_path(child::usable_path(value ? std::optional<std::string_view>(value) : std::nullopt));
}

// ---- running the tool ----

namespace {

std::string cannot_open_text(const std::string& project_dir, int error) {
  return "project directory cannot be opened: " + project_dir + ": " + os_error_text(error);
}

}  // namespace

Status check_project_dir(const std::string& project_dir) {
  const std::string missing = "project directory does not exist: " + project_dir;
  // A path holding a NUL would reach stat cut short at the NUL, so it is reported as missing
  // without being looked up.
  if (has_nul(project_dir)) return err(missing);
  struct stat st {};
  // stat follows symbolic links, so a link to a directory passes these checks.
  if (::stat(project_dir.c_str(), &st) != 0) {
    // A folder on the way that may not be searched: the directory may well be there.
    if (errno == EACCES) return err(cannot_open_text(project_dir, EACCES));
    return err(missing);
  }
  // A path that exists but is not a directory, such as a regular file, gets the same "does not
  // exist" message.
  if (!S_ISDIR(st.st_mode)) return err(missing);
  // The tool runs inside the directory; one that may not be entered would fail the tool's start,
  // which would read as if the tool were missing.
  if (::faccessat(AT_FDCWD, project_dir.c_str(), X_OK, AT_EACCESS) != 0)
    return err(cannot_open_text(project_dir, errno));
  return ok_status();
}

// An id that holds a NUL names no issue: the tool would be handed a shorter id (or, after the NUL,
// what looks like an option).
Status check_issue_id(const std::string& project_dir, const std::string& id) {
  // Without a NUL nothing is checked here; the directory check then happens inside run_qn_capture.
  // With a NUL, a bad directory is reported before the bad id.
  if (!has_nul(id)) return ok_status();
  if (Status dir = check_project_dir(project_dir); !dir) return dir;
  return err("issue not found: " + id);
}

Result<std::string> run_qn_capture(const std::string& project_dir, const std::vector<std::string>& args) {
  // The checks run in a fixed order: directory, then NUL bytes in the arguments, then the program
  // lookup. Only after all three pass is a process started.
  if (Status dir = check_project_dir(project_dir); !dir) return dir.take_error();
  // The first argument names the subcommand in every message. With no arguments it is empty,
  // giving "`qn `".
  std::string first = args.empty() ? std::string() : args.front();
  for (const auto& arg : args)
    if (has_nul(arg)) return err("`qn " + first + "` cannot be given an argument that holds a NUL character");

  // The program is looked up on the child's PATH by us, skipping empty and relative entries: those
  // would resolve against the project directory, and a scanned repository must not be able to
  // plant its own `qn` there.
  std::string path = augmented_path();
  auto program = child::find_program("qn", path);
  if (!program)
    return err("failed to run `qn` (is it installed?): " + os_error_text(child::find_program_error("qn", path)));

  child::SpawnRequest spec;
  spec.program = *program;
  spec.args = args;
  spec.cwd = project_dir;
  // The child gets the same augmented PATH that was used to find the program.
  spec.env = child::environment_with("PATH", path);
  auto run = child::run_to_completion(spec);
  if (!run) return err("failed to run `qn` (is it installed?): " + run.error());
  // A nonzero exit or a signal fails the call, and the trimmed standard error becomes part of the
  // message.
  if (!run->status.success()) {
    return err("`qn " + first + "` exited with " + run->status.text() + ": " + decoded_trimmed(run->stderr_bytes));
  }
  return decoded_trimmed(run->stdout_bytes);
}

Result<std::vector<json>> run_qn_list(const std::string& project_dir, const std::vector<std::string>& args) {
  auto text = run_qn_capture(project_dir, args);
  if (!text) return text.take_error();
  // Empty standard output is taken as an empty list and is never handed to the JSON reader.
  if (text->empty()) return std::vector<json>{};
  const std::string prefix = "failed to parse `qn list --json` output: ";
  std::string why;
  std::optional<json> read = parse_json_limited(*text, &why);
  if (!read) return err(prefix + why);
  json& parsed = *read;
  // Any top-level value other than an array fails. For example, an object gives "invalid type: a
  // map, expected a JSON array".
  if (!parsed.is_array()) return err(prefix + "invalid type: " + describe_json(parsed) + ", expected a JSON array");
  std::vector<json> items;
  items.reserve(parsed.size());
  // The elements are moved out of the parsed array rather than copied.
  for (auto& item : parsed) items.push_back(std::move(item));
  return items;
}

// ---- command lines ----

std::vector<std::string> default_list_args() { return {"list", "--json", "--no-pager", "-n", "0"}; }

std::vector<std::string> blocked_args() { return {"blocked", "--json"}; }

// Ids are joined as given, with no trimming and no check for empty ids: {"a", "b"} gives "--id",
// "a,b".
std::vector<std::string> list_by_id_args(const std::vector<std::string>& ids) {
  std::string joined;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) joined += ',';
    joined += ids[i];
  }
  return {"list", "--all", "--json", "--no-pager", "-n", "0", "--id", joined};
}

// The "--" makes an id that begins with "-" read as the issue id rather than as an option.
// update_args, close_args and status_args do the same.
std::vector<std::string> show_args(const std::string& id) { return {"show", "--json", "--long", "--", id}; }

std::vector<std::string> create_args(const CreateIssueInput& in) {
  // The title is always passed, untrimmed, even when it is empty.
  std::vector<std::string> args{"create", "--title", in.title};
  add_trimmed(args, "-d", in.description);
  add_trimmed(args, "-p", in.priority);
  add_trimmed(args, "-t", in.issue_type);
  add_trimmed(args, "--parent", in.parent);
  add_trimmed(args, "--acceptance", in.acceptance);
  add_trimmed(args, "--design", in.design);
  add_trimmed(args, "--notes", in.notes);
  if (in.deps) {
    std::string joined;
    for (const auto& dep : *in.deps) {
      // Unlike labels, dependencies are not trimmed: only entries that are exactly empty are
      // skipped.
      if (dep.empty()) continue;
      if (!joined.empty()) joined += ',';
      joined += dep;
    }
    if (!joined.empty()) {
      args.push_back("--deps");
      args.push_back(std::move(joined));
    }
  }
  add_labels(args, in.labels);
  // create_issue reads the whole trimmed standard output as the new issue's id.
  args.push_back("--silent");
  return args;
}

std::vector<std::string> update_args(const UpdateIssueInput& in) {
  std::vector<std::string> args{"update"};
  add_trimmed(args, "--title", in.title);
  add_trimmed(args, "-d", in.description);
  add_trimmed(args, "-p", in.priority);
  add_trimmed(args, "-t", in.issue_type);
  add_trimmed(args, "-s", in.status);
  // An empty parent is passed on: it is how an issue leaves its epic.
  if (in.parent) {
    args.push_back("--parent");
    args.push_back(trim_unicode_space(*in.parent));
  }
  add_trimmed(args, "--acceptance", in.acceptance);
  add_trimmed(args, "--design", in.design);
  add_trimmed(args, "--notes", in.notes);
  add_labels(args, in.labels);
  args.push_back("--");
  args.push_back(in.id);
  return args;
}

std::vector<std::string> close_args(const std::string& id, const std::optional<std::string>& reason) {
  std::vector<std::string> args{"close"};
  // The reason is tested trimmed but passed untrimmed: "  done " gives "--reason=  done ". Joining
  // it with "=" keeps a reason that begins with "-" inside one argument.
  if (reason && !trim_unicode_space(*reason).empty()) args.push_back("--reason=" + *reason);
  args.push_back("--");
  args.push_back(id);
  return args;
}

std::vector<std::string> status_args(const std::string& id, const std::string& status) {
  // The status is passed exactly as given, untrimmed.
  return {"update", "--status", status, "--", id};
}

// ---- the runs ----

Result<json> show_issue(const std::string& project_dir, const std::string& id) {
  // The output of `show --json` is read as an array. Only its first element is returned, and an
  // empty array means the issue was not found.
  if (Status checked = check_issue_id(project_dir, id); !checked) return checked.take_error();
  auto items = run_qn_list(project_dir, show_args(id));
  if (!items) return items.take_error();
  if (items->empty()) return err("issue not found: " + id);
  return std::move(items->front());
}

Result<std::vector<std::string>> blocked_ids(const std::string& project_dir) {
  auto items = run_qn_list(project_dir, blocked_args());
  if (!items) return items.take_error();
  std::vector<std::string> ids;
  for (const auto& item : *items) {
    // Elements that are not objects, or that lack a text "id", are skipped without error.
    if (!item.is_object()) continue;
    auto id = item.find("id");
    if (id != item.end() && id->is_string()) ids.push_back(id->get<std::string>());
  }
  return ids;
}

Result<std::vector<json>> list_issues_by_id(const std::string& project_dir, const std::vector<std::string>& ids) {
  // With no ids, no process is started.
  if (ids.empty()) return std::vector<json>{};
  return run_qn_list(project_dir, list_by_id_args(ids));
}

Result<std::string> create_issue(const std::string& project_dir, const CreateIssueInput& input) {
  auto out = run_qn_capture(project_dir, create_args(input));
  if (!out) return out.take_error();
  // A run that succeeds but prints nothing is an error, since there is no id to return.
  if (out->empty()) return err("`qn create` returned no issue id");
  return std::move(out).value();
}

Status update_issue(const std::string& project_dir, const UpdateIssueInput& input) {
  if (Status checked = check_issue_id(project_dir, input.id); !checked) return checked;
  // Only the success of the run matters; its output is discarded. close_issue and
  // change_issue_status work the same way.
  auto out = run_qn_capture(project_dir, update_args(input));
  if (!out) return out.take_error();
  return ok_status();
}

Status close_issue(const std::string& project_dir, const std::string& id, const std::optional<std::string>& reason) {
  if (Status checked = check_issue_id(project_dir, id); !checked) return checked;
  auto out = run_qn_capture(project_dir, close_args(id, reason));
  if (!out) return out.take_error();
  return ok_status();
}

Status change_issue_status(const std::string& project_dir, const std::string& id, const std::string& status) {
  if (Status checked = check_issue_id(project_dir, id); !checked) return checked;
  auto out = run_qn_capture(project_dir, status_args(id, status));
  if (!out) return out.take_error();
  return ok_status();
}

}  // namespace quarn
