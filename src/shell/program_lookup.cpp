// Looking a program up on a PATH value ourselves, and the environment a child is given.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "shell/child_process.h"
#include "shell/search_path.h"

extern char** environ;

namespace quarn::child {

namespace {

// Where `name` would be under a searched PATH entry.
std::string program_under(std::string_view entry, std::string_view name) {
  std::string candidate(entry);
  if (candidate.back() != '/') candidate += '/';
  candidate += name;
  return candidate;
}

bool is_looked_up(std::string_view name) { return !name.empty() && name.find('/') == std::string_view::npos; }

}  // namespace

std::optional<std::string> find_program(std::string_view name, std::string_view path_value) {
  if (!is_looked_up(name)) return std::nullopt;
  for (std::string_view entry : path_entries(path_value)) {
    if (!is_searched_entry(entry)) continue;
    std::string candidate = program_under(entry, name);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0)
      return candidate;
  }
  return std::nullopt;
}

int find_program_error(std::string_view name, std::string_view path_value) {
  if (!is_looked_up(name)) return ENOENT;
  for (std::string_view entry : path_entries(path_value)) {
    if (!is_searched_entry(entry)) continue;
    std::string candidate = program_under(entry, name);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) != 0) continue;
    // Only a regular file can be executed; the system refuses anything else with EACCES.
    if (!S_ISREG(st.st_mode)) return EACCES;
    if (::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) != 0) return errno;
    return EACCES;  // made executable since the lookup: what the lookup saw stands
  }
  return ENOENT;
}

std::vector<std::string> current_environment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

std::vector<std::string> environment_with(const std::string& key, const std::string& value) {
  std::vector<std::string> out;
  std::string prefix = key + "=";
  bool replaced = false;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    if (entry.compare(0, prefix.size(), prefix) == 0) {
      if (replaced) continue;
      entry = prefix + value;
      replaced = true;
    }
    out.push_back(std::move(entry));
  }
  if (!replaced) out.push_back(prefix + value);
  return out;
}

}  // namespace quarn::child
