#pragma once
// The table the build-time tool (src/shell/tools/embed_files.cpp) generates from ui/dist: every
// file Brotli-compressed, sorted by path, and the script hash sources for the page's policy.
#include <cstddef>

namespace quarn::served_table {

struct Entry {
  const char* path;           // "/index.html", "/assets/index-1a2b3c4d.js"
  const unsigned char* data;  // Brotli stream
  std::size_t size;           // compressed size
  std::size_t original_size;  // size after decompression
};

extern const Entry kEntries[];
extern const std::size_t kEntryCount;

// "'sha256-…'" of every script module, then of each inline script of index.html.
extern const char* const kScriptHashSources[];
extern const std::size_t kScriptHashSourceCount;

}  // namespace quarn::served_table
