#include "commands/app.h"

#include <cstdlib>

#include "store.h"
#include "util/utf8.h"

namespace quarn {

std::string home_dir() {
  if (const char* home = std::getenv("HOME")) return utf8_lossy(home);
  if (const char* profile = std::getenv("USERPROFILE")) return utf8_lossy(profile);
  return "/";
}

void register_app_commands(Dispatcher& d) {
  d.add("get_app_state", Runs::Inline, [](ShellContext& ctx, const ArgReader& args) -> Result<std::string> {
    auto store = borrow<Store>(ctx, args, "store");
    return dump_compact(app_state_to_json(store->read()));
  });
  d.add("get_home_dir", Runs::Inline, [](ShellContext&, const ArgReader&) -> Result<std::string> {
    return dump_compact(json(home_dir()));
  });
}

}  // namespace quarn
