#pragma once
// Seams into the part of Store::load that comes after it returns, for tests.
#include <functional>
#include <string>

namespace quarn {

struct StoreLoadHooks {
  // Called on the thread that makes the answer text of the issue list of the cache of
  // `project_path`, before it makes it (while the load waits). What it throws fails the making as
  // any fault inside it would.
  std::function<void(const std::string& project_path)> before_issue_text;
  // The same for the file's text of the issue list of the cache (made after the load has
  // returned, before the held lists).
  std::function<void(const std::string& project_path)> before_file_text;
  // The same for the held issue list of the cache (made after the file's texts).
  std::function<void(const std::string& project_path)> before_issue_list;
};

}  // namespace quarn
