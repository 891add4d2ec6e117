#pragma once
// The served files as the scheme hands them out: decompressed once, on a thread of their own that
// starts when the page's load is requested (so that the work overlaps the web process's start
// rather than delaying the page's first requests on the main thread), and kept for the process's
// life as GBytes that every response shares without copying. Stylesheets are served with their font
// stacks narrowed to the families this machine has (font_stacks.h).
#include <glib.h>
#include <memory>
#include <string>
#include <string_view>

namespace quarn::gtk {

struct GBytesUnref {
  void operator()(GBytes* bytes) const {
    if (bytes) g_bytes_unref(bytes);
  }
};

struct CachedFile {
  std::unique_ptr<GBytes, GBytesUnref> bytes;
  std::string mime_type;
};

// Starts decompressing every served file. Without it (or when no thread can be started) the
// first lookup does the work.
void start_decompressing_served_files();

// The file at `path`, waiting for the decompression when it is still running; nothing when the
// table lacks the path. Main thread only.
const CachedFile* cached_served_file(std::string_view path);

}  // namespace quarn::gtk
