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

// The variable WebKit reads, once at its start, to hand frames over in shared memory rather than
// through its DMA-BUF renderer.
inline constexpr const char* kDisableDmabufRendererVariable = "WEBKIT_DISABLE_DMABUF_RENDERER";

// Without a render node in `dri`, sets kDisableDmabufRendererVariable to "1", unless it is set
// already (a user's own choice, "0" included, stands). Left on, the DMA-BUF renderer brings up
// EGL on Mesa's software rasteriser, though with compositing off no frame is ever drawn through
// GL: bench/desktop_start.mjs measured the window's first paint about 100 ms sooner without it,
// and bench/desktop_memory.mjs this process some 4 MB smaller. It changes the environment, so it
// must run before GTK, WebKit or any other thread starts.
void choose_web_renderer(const std::filesystem::path& dri = "/dev/dri");

}  // namespace quarn::gtk
