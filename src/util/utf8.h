#pragma once
#include <string>
#include <string_view>

namespace quarn {

bool is_valid_utf8(std::string_view bytes);

// Whether the text holds U+0000, which no file name or command-line argument can carry: the
// system would cut the text short there.
inline bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The text with every byte sequence that is not valid UTF-8 replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The text without the Unicode white space at its start and end; bytes that are not valid UTF-8
// count as text, not as space.
std::string trim_unicode_space(std::string_view text);
// The text without the Unicode white space at its end, by the same rule.
std::string trim_trailing_unicode_space(std::string_view text);

}  // namespace quarn
