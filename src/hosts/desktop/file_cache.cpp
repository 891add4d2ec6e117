#include "hosts/desktop/file_cache.h"

#include <future>
#include <map>
#include <memory>
#include <optional>
#include <system_error>

#include "hosts/desktop/font_stacks.h"
#include "hosts/desktop/installed_fonts.h"
#include "shell/served_files.h"

namespace quarn::gtk {

namespace {

using Table = std::map<std::string, CachedFile, std::less<>>;

Table decompress_all() {
  Table table;
  std::map<std::string, bool, std::less<>> installed;  // fontconfig's answers, once per family
  const auto usable = [&](std::string_view family) {
    auto it = installed.find(family);
    if (it == installed.end()) it = installed.emplace(family, font_family_installed(nullptr, family)).first;
    return it->second;
  };
  for (const auto& path : served_file_paths()) {
    auto file = find_served_file(path);
    if (!file) continue;  // a damaged entry stays absent, as find_served_file has it
    if (file->mime_type.rfind("text/css", 0) == 0) file->content = narrow_font_stacks(file->content, usable);
    std::unique_ptr<GBytes, GBytesUnref> bytes(g_bytes_new(file->content.data(), file->content.size()));
    table.emplace(path, CachedFile{std::move(bytes), std::move(file->mime_type)});
  }
  return table;
}

struct Cache {
  std::future<Table> pending;
  std::optional<Table> ready;
};

// Never destroyed: the page may still be served while the process ends (a failed set-up ends it
// from the set-up thread).
Cache& cache() {
  static Cache* c = std::make_unique<Cache>().release();
  return *c;
}

const Table& table() {
  auto& c = cache();
  if (!c.ready) c.ready = c.pending.valid() ? c.pending.get() : decompress_all();
  return *c.ready;
}

}  // namespace

void start_decompressing_served_files() {
  auto& c = cache();
  if (c.pending.valid() || c.ready) return;
  try {
    c.pending = std::async(std::launch::async, decompress_all);
  } catch (const std::system_error&) {
    // No thread: the first request decompresses on the main thread.
  }
}

const CachedFile* cached_served_file(std::string_view path) {
  const Table& files = table();
  auto it = files.find(path);
  return it == files.end() ? nullptr : &it->second;
}

}  // namespace quarn::gtk
