#pragma once
// The bridge to the tracker's command-line tool `qn`, the only code that starts it. Each function
// runs one `qn` process in a project directory and blocks until it ends; callers run them on the
// blocking pool. Nothing is kept between calls.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace quarn {

// The `input` of `create_issue`.
struct CreateIssueInput {
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> priority;
  std::optional<std::string> issue_type;
  std::optional<std::string> parent;
  std::optional<std::string> acceptance;
  std::optional<std::string> design;
  std::optional<std::string> notes;
  std::optional<std::vector<std::string>> deps;
  // Read from the object form only: the array form keeps its nine fields.
  std::optional<std::vector<std::string>> labels;
};

// The `input` of `update_issue`.
struct UpdateIssueInput {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> priority;
  std::optional<std::string> issue_type;
  std::optional<std::string> status;
  std::optional<std::string> parent;
  std::optional<std::string> acceptance;
  std::optional<std::string> design;
  std::optional<std::string> notes;
  // Read from the object form only: the array form keeps its ten fields.
  std::optional<std::vector<std::string>> labels;
};

// The field names in declared order (the order of the array form of the record).
const std::vector<std::string>& create_issue_input_fields();
const std::vector<std::string>& update_issue_input_fields();

// Read a record from its object form; throw FieldMismatch (dispatch.h) on a missing required field
// or a value of the wrong type.
CreateIssueInput decode_create_issue_input(const json& object);
UpdateIssueInput decode_update_issue_input(const json& object);

// ---- the runs ----

// PATH for the child: this process's PATH (empty when unset or not valid UTF-8) with
// "/opt/homebrew/bin" and then "/usr/local/bin" appended where no piece equals them.
std::string augmented_path();
// The same rule applied to a given PATH value (nothing: unset).
std::string augment_path(std::optional<std::string_view> path_value);

// Runs `qn` with `args` in `project_dir`; its trimmed standard output, or the error string.
Result<std::string> run_qn_capture(const std::string& project_dir, const std::vector<std::string>& args);
// Runs `qn` and reads its output as one JSON array (empty output: no elements).
Result<std::vector<json>> run_qn_list(const std::string& project_dir, const std::vector<std::string>& args);

Result<json> show_issue(const std::string& project_dir, const std::string& id);
Result<std::vector<std::string>> blocked_ids(const std::string& project_dir);
Result<std::vector<json>> list_issues_by_id(const std::string& project_dir, const std::vector<std::string>& ids);
// The new issue's id.
Result<std::string> create_issue(const std::string& project_dir, const CreateIssueInput& input);
Status update_issue(const std::string& project_dir, const UpdateIssueInput& input);
Status close_issue(const std::string& project_dir, const std::string& id, const std::optional<std::string>& reason);
// "update --status <status> -- <id>"; the status is not checked here.
Status change_issue_status(const std::string& project_dir, const std::string& id, const std::string& status);

// ---- command lines ----

std::vector<std::string> default_list_args();
std::vector<std::string> blocked_args();
std::vector<std::string> list_by_id_args(const std::vector<std::string>& ids);
std::vector<std::string> show_args(const std::string& id);
std::vector<std::string> create_args(const CreateIssueInput& input);
std::vector<std::string> update_args(const UpdateIssueInput& input);
std::vector<std::string> close_args(const std::string& id, const std::optional<std::string>& reason);
std::vector<std::string> status_args(const std::string& id, const std::string& status);

}  // namespace quarn
