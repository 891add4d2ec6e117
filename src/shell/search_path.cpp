/*
 * Splits PATH-style text into views on it and appends the directories it lacks.
 */
#include "shell/search_path.h"

#include <algorithm>

#include "util/utf8.h"

namespace quarn::child {

std::vector<std::string_view> path_entries(std::string_view path_value) {
  std::vector<std::string_view> entries;
  size_t start = 0;
  // Each ':' closes an entry, and the tail after the last one is pushed at the end, so "a::b"
  // gives a, an empty entry and b, and "a:" gives a and an empty entry.
  for (size_t end = path_value.find(':'); end != std::string_view::npos; end = path_value.find(':', start)) {
    entries.push_back(path_value.substr(start, end - start));
    start = end + 1;
  }
  entries.push_back(path_value.substr(start));
  return entries;
}

std::string usable_path(std::optional<std::string_view> path_value) {
  if (!path_value || !is_valid_utf8(*path_value)) return {};
  return std::string(*path_value);
}

std::string path_with_dirs(std::string path, std::span<const std::string> dirs) {
  for (const auto& dir : dirs) {
    // The text is split again for every dir, so one appended earlier counts too: dirs {"/x", "/x"}
    // add it once.
    auto entries = path_entries(path);
    if (std::find(entries.begin(), entries.end(), dir) != entries.end()) continue;
    if (!path.empty()) path += ':';
    path += dir;
  }
  return path;
}

}  // namespace quarn::child
