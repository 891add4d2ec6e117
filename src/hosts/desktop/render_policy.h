#pragma once
// Whether the web view composites its page through GL. Where the system has no GPU, GL is Mesa's
// software rasteriser: it paints no faster than WebKit's own software path and costs the web
// process some 130 MB more (bench/desktop_memory.mjs: a small board, 380 MB in all against 250 MB).
// So compositing is asked for only where a GPU render node can be opened.
#include <filesystem>

namespace quarn::gtk {

// True when `dri` holds a render node ("renderD" and a number) that this process may read and
// write.
bool gpu_render_node_available(const std::filesystem::path& dri = "/dev/dri");

}  // namespace quarn::gtk
