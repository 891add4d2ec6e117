#include "store/compact_text.h"

#include <cstring>

namespace quarn {

namespace {

// Turns the state file's text, given in pieces, into the answer text of the same state. The
// file's layout allows it without reading the JSON again: a line break occurs only between
// tokens (strings hold escaped ones), each line begins with indentation alone, and a line whose
// first string is followed by ": " begins with a key. Dropping the line breaks, the indentation
// and the blank after each key leaves exactly the compact text.
class CompactFromPretty {
 public:
  explicit CompactFromPretty(size_t expected) { out_.reserve(expected); }

  void feed(std::string_view piece) {
    size_t pos = 0;
    if (!carry_.empty()) {
      size_t nl = piece.find('\n');
      if (nl == std::string_view::npos) {
        carry_.append(piece);
        return;
      }
      carry_.append(piece.substr(0, nl));
      line(carry_);
      carry_.clear();
      pos = nl + 1;
    }
    for (;;) {
      const void* found = std::memchr(piece.data() + pos, '\n', piece.size() - pos);
      if (!found) {
        carry_.assign(piece.substr(pos));
        return;
      }
      size_t nl = static_cast<size_t>(static_cast<const char*>(found) - piece.data());
      line(piece.substr(pos, nl - pos));
      pos = nl + 1;
    }
  }

  std::string finish() {
    if (!carry_.empty()) line(carry_);
    carry_.clear();
    return std::move(out_);
  }

 private:
  void line(std::string_view l) {
    size_t i = 0;
    while (i < l.size() && l[i] == ' ') ++i;
    if (i < l.size() && l[i] == '"') {
      size_t j = i + 1;
      for (;;) {
        j = l.find_first_of("\"\\", j);
        if (j == std::string_view::npos) break;  // cannot happen in the file's text
        if (l[j] == '"') break;
        j += 2;
      }
      if (j != std::string_view::npos && l.substr(j + 1, 2) == ": ") {
        out_.append(l.data() + i, j + 2 - i);
        out_.append(l.data() + j + 3, l.size() - (j + 3));
        return;
      }
    }
    out_.append(l.data() + i, l.size() - i);
  }

  std::string out_;
  std::string carry_;
};

}  // namespace

std::string compact_from_state_file(std::string_view file_text) {
  CompactFromPretty compact(file_text.size());
  compact.feed(file_text);
  return compact.finish();
}

}  // namespace quarn
