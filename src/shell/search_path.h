#pragma once
// PATH-style values: their entries, which of them a program is looked up under, and the rule by
// which a child's PATH gains the directories it must search.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::child {

// The entries of a PATH-style value, split at every ':'; an empty value has one empty entry.
std::vector<std::string_view> path_entries(std::string_view path_value);

// Whether a program is looked up under `entry`: only absolute entries are, since an empty or
// relative one would resolve against whatever the working directory happens to be.
inline bool is_searched_entry(std::string_view entry) { return !entry.empty() && entry.front() == '/'; }

// A PATH value to build on: the value itself, or the empty text when it is unset or not valid UTF-8.
std::string usable_path(std::optional<std::string_view> path_value);

// `path` with each of `dirs` appended in turn, preceded by ':' unless the text so far is empty, but
// only where no entry of the text so far equals it byte for byte (a trailing '/' makes a
// different entry). The entries already there keep their order, empty ones included.
std::string path_with_dirs(std::string path, std::span<const std::string> dirs);

}  // namespace quarn::child
