/*
 * Before the web engine starts, decides whether to switch off WebKit's DMA-BUF renderer, by
 * looking in a DRI directory for a render node this process may open for reading and writing.
 */
#include "hosts/desktop/render_policy.h"

#include <unistd.h>

#include <cstdlib>

namespace quarn::gtk {

bool gpu_render_node_available(const std::filesystem::path& dri) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // "renderD128" passes both tests, while "card0", "renderD" and "renderDx" are skipped. An
    // error while listing ends the loop and gives false.
    if (name.rfind("renderD", 0) != 0 || name.size() == 7) continue;
    if (name.find_first_not_of("0123456789", 7) != std::string::npos) continue;
    if (access(it->path().c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

void choose_web_renderer(const std::filesystem::path& dri) {
  if (std::getenv(kDisableDmabufRendererVariable) != nullptr) return;
  if (!gpu_render_node_available(dri)) ::setenv(kDisableDmabufRendererVariable, "1", /*overwrite=*/0);
}

}  // namespace quarn::gtk
