#pragma once
// Writing the state: the state file's text and the answers' text of the records, and the atomic
// write of `state.json`.
#include <filesystem>
#include <string>

#include "store/records.h"
#include "util/file_io.h"
#include "util/json.h"
#include "util/result.h"

namespace quarn {

// The state file's layout: two-space indentation, no trailing line break.
std::string serialize_state_file(const AppState& state);

// The answer form of the records: the text of dump_compact over app_state_to_json and
// issue_cache_to_json, written straight from the records.
std::string encode_app_state(const AppState& state);
std::string encode_issue_cache(const IssueCache& cache);

// Writes `state` to `path` through the sibling `*.json.tmp` and a rename (write_file_atomic), so a
// crash or a power loss leaves either the old or the new file whole; a failed write removes the
// temporary file.
Status write_atomic(const std::filesystem::path& path, const AppState& state);

// The same for a state file text that `produce` hands over piece by piece.
Status write_state_text_atomic(const std::filesystem::path& path, const ContentWriter& produce);

// Whether two held values are written as the same text: the same kinds, keys, strings and
// numbers, floats bit for bit. (JSON equality is not enough: 1 and 1.0, or 0.0 and -0.0, are equal
// values written differently.)
bool same_text(const json& a, const json& b);

}  // namespace quarn
