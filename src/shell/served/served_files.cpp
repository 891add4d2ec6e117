/*
 * Looks up a path in the generated table by binary search, decompresses the entry's Brotli stream
 * into a buffer of its recorded size and tags it with the MIME type from web_assets. The page
 * policy is built once from the base text and the table's hash sources, then cached.
 */
#include "shell/served_files.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>

#include "shell/served/served_table.h"
#include "shell/served/web_assets.h"

namespace quarn {

const char* const kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: asset: "
    "https://asset.localhost; font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost "
    "https://ipc.localhost ws://localhost:5173 http://localhost:5173";

namespace {

const served_table::Entry* find_entry(std::string_view path) {
  const served_table::Entry* begin = served_table::kEntries;
  const served_table::Entry* end = begin + served_table::kEntryCount;
  // Binary search needs the table sorted by path in plain byte order, the same order
  // std::string_view comparison uses here.
  auto it = std::lower_bound(
      begin, end, path, [](const served_table::Entry& e, std::string_view p) { return std::string_view(e.path) < p; });
  if (it == end || std::string_view(it->path) != path) return nullptr;
  return it;
}

}  // namespace

std::optional<ServedFile> find_served_file(std::string_view path) {
  const served_table::Entry* entry = find_entry(path);
  if (!entry) return std::nullopt;
  ServedFile file;
  file.content.resize(entry->original_size);
  // Going in, this is the buffer's capacity; coming out, it is the number of bytes actually
  // written, so a stream that decodes to any other length is refused below.
  size_t decoded_size = entry->original_size;
  auto* out = reinterpret_cast<uint8_t*>(file.content.data());
  if (BrotliDecoderDecompress(entry->size, entry->data, &decoded_size, out) != BROTLI_DECODER_RESULT_SUCCESS ||
      decoded_size != entry->original_size)
    return std::nullopt;  // a damaged table entry: treated as absent rather than served truncated
  file.mime_type = mime_type_for(path);
  return file;
}

std::vector<std::string> served_file_paths() {
  std::vector<std::string> paths;
  paths.reserve(served_table::kEntryCount);
  for (size_t i = 0; i < served_table::kEntryCount; ++i) paths.emplace_back(served_table::kEntries[i].path);
  return paths;
}

std::string page_content_security_policy() {
  // Built on the first call only; every call returns a copy.
  static const std::string policy = [] {
    std::vector<std::string> sources(served_table::kScriptHashSources,
                                     served_table::kScriptHashSources + served_table::kScriptHashSourceCount);
    return merge_script_sources(kContentSecurityPolicy, sources);
  }();
  return policy;
}

}  // namespace quarn
