#pragma once
// The state file's bytes as simdjson's parser reads them: the whole text in one block of the heap,
// followed by the padding that the parser reads past the end.
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "util/file_io.h"
#include "util/result.h"

namespace quarn::store_internal {

// A block of the heap rather than a mapping of its own: once the text is parsed and freed, its
// memory, already touched, serves what comes next (the first answer).
struct PaddedText {
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  std::unique_ptr<char[], Free> block;
  size_t size = 0;
  std::string_view text() const { return {block.get(), size}; }
};

// A state file open for reading, and its size when it was opened.
struct OpenedFile {
  Fd fd;
  size_t measured = 0;
};

// Nothing when the file does not exist.
Result<std::optional<OpenedFile>> open_state_file(const std::filesystem::path& path);

// The whole text of an opened file, however much it grew since it was measured.
Result<PaddedText> read_padded_text(OpenedFile& file);

}  // namespace quarn::store_internal
