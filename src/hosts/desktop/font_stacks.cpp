/*
 * Rewrites a stylesheet's font stacks in one pass over its text. declarations scans the CSS into
 * name/value views with their offsets, stepping over comments, strings and parentheses.
 * family_list splits a value into families, or refuses it. narrow_font_stacks first collects the
 * families named in @font-face blocks. For each stack outside them, it rebuilds the list from the
 * kept families and splices it over the trimmed value, copying the text between rewrites
 * unchanged. When no stack loses a family, the input comes back as it was.
 */
#include "hosts/desktop/font_stacks.h"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

namespace quarn::gtk {

namespace {

// Compared against the lowered word, so `Sans-Serif` counts as generic.
constexpr std::string_view kGenericFamilies[] = {
    "serif",         "sans-serif",   "monospace",  "cursive", "fantasy", "system-ui", "ui-serif",
    "ui-sans-serif", "ui-monospace", "ui-rounded", "math",    "emoji",   "fangsong"};

// ASCII-only lowering: bytes from 0x80 up pass through, so non-ASCII names are compared as
// written.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// A letter, digit, "-" or "_": what a property's name, and an unquoted family name, is made of.
bool ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

struct Family {
  std::string_view written;  // as the stylesheet spells it, quotes included
  std::string name;          // the family's name: unquoted, inner spaces collapsed
  bool generic = false;
};

// The value as a list of plain family names; nothing when it holds anything else (a function,
// an escape, an !important, an empty entry).
std::optional<std::vector<Family>> family_list(std::string_view value) {
  std::vector<Family> families;
  size_t i = 0;
  const auto skip_space = [&] {
    while (i < value.size() && space(value[i])) ++i;
  };
  while (true) {
    skip_space();
    // Reached at the start and after each comma, so an empty value, a trailing comma or `a,,b`
    // refuses the list.
    if (i == value.size()) return std::nullopt;
    const size_t start = i;
    Family family;
    if (value[i] == '"' || value[i] == '\'') {
      const char quote = value[i++];
      const size_t close = value.find(quote, i);
      if (close == std::string_view::npos) return std::nullopt;
      const std::string_view inner = value.substr(i, close - i);
      if (inner.empty() || inner.find('\\') != std::string_view::npos || inner.find('\n') != std::string_view::npos)
        return std::nullopt;
      family.written = value.substr(start, close + 1 - start);
      // A quoted name is kept verbatim, inner spaces included, unlike an unquoted one.
      family.name = std::string(inner);
      i = close + 1;
    } else {
      while (i < value.size() && value[i] != ',') {
        const char c = value[i];
        // Bytes from 0x80 up pass so that UTF-8 names are allowed; anything else, such as `(` or
        // `!`, refuses the value.
        if (!(ident_char(c) || static_cast<unsigned char>(c) >= 0x80 || space(c))) return std::nullopt;
        ++i;
      }
      family.written = trimmed(value.substr(start, i - start));
      if (family.written.empty()) return std::nullopt;
      // Runs of whitespace collapse to one space, so `Noto   Sans` is named `Noto Sans`. written
      // is trimmed, so back() is only read after a non-space first character.
      for (char c : family.written) {
        if (!space(c))
          family.name += c;
        else if (family.name.back() != ' ')
          family.name += ' ';
      }
      // Only a single unquoted word can be a generic keyword; `"serif"` in quotes stays an
      // ordinary family.
      if (family.name.find(' ') == std::string::npos) {
        const std::string keyword = lowered(family.name);
        family.generic =
            std::find(std::begin(kGenericFamilies), std::end(kGenericFamilies), keyword) != std::end(kGenericFamilies);
      }
    }
    families.push_back(std::move(family));
    skip_space();
    if (i == value.size()) return families;
    // Anything after a family other than a comma, as in `"A" B`, refuses the list.
    if (value[i] != ',') return std::nullopt;
    ++i;
  }
}

struct Declaration {
  bool in_font_face;
  std::string_view name;
  size_t value_at;  // offset of the value in the stylesheet
  std::string_view value;
};

// Every `name: value` declaration inside a block, in order. Strings, comments and parentheses are
// stepped over whole, so nothing inside them starts or ends a declaration.
std::vector<Declaration> declarations(std::string_view css) {
  std::vector<Declaration> found;
  std::vector<bool> font_face_blocks;  // one entry per open block
  size_t statement = 0;                // where the current statement began
  int parens = 0;

  // Records a statement only inside a block, and only when the text before its first colon is a
  // plain identifier. For `{ font-family: A, serif; }` the statement starts at 1 and the colon is
  // 12 into it, so value_at is 14.
  const auto end_statement = [&](size_t end) {
    if (!font_face_blocks.empty()) {
      const std::string_view text = css.substr(statement, end - statement);
      const size_t colon = text.find(':');
      if (colon != std::string_view::npos) {
        const std::string_view name = trimmed(text.substr(0, colon));
        const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), ident_char);
        if (plain) found.push_back({font_face_blocks.back(), name, statement + colon + 1, text.substr(colon + 1)});
      }
    }
    statement = end + 1;
  };

  for (size_t i = 0; i < css.size(); ++i) {
    const char c = css[i];
    if (c == '/' && i + 1 < css.size() && css[i + 1] == '*') {
      const size_t close = css.find("*/", i + 2);
      // An unclosed comment ends the scan; nothing after it is read.
      if (close == std::string_view::npos) break;
      i = close + 1;
    } else if (c == '"' || c == '\'') {
      size_t j = i + 1;
      while (j < css.size() && css[j] != c && css[j] != '\n') j += css[j] == '\\' ? 2 : 1;
      i = std::min(j, css.size());
    } else if (c == '(') {
      ++parens;
    } else if (c == ')') {
      if (parens > 0) --parens;
    } else if (parens > 0) {
      continue;
    } else if (c == '{') {
      // Pushed for every block, font-face or not, so each `}` pops the entry of the block it
      // closes.
      font_face_blocks.push_back(lowered(trimmed(css.substr(statement, i - statement))) == "@font-face");
      statement = i + 1;
    } else if (c == '}') {
      // A last declaration without `;` ends at the closing brace.
      end_statement(i);
      if (!font_face_blocks.empty()) font_face_blocks.pop_back();
    } else if (c == ';') {
      end_statement(i);
    }
  }
  return found;
}

bool is_stack_property(std::string_view name) {
  const std::string property = lowered(name);
  return property == "font-family" || property.rfind("--font-", 0) == 0;
}

}  // namespace

std::string narrow_font_stacks(std::string_view css, const std::function<bool(std::string_view)>& usable) {
  const auto found = declarations(css);

  std::set<std::string> defined;  // families of the stylesheet's own @font-face rules, lowered
  for (const auto& d : found) {
    if (!d.in_font_face || lowered(d.name) != "font-family") continue;
    // Only a one-family value counts; other @font-face declarations fail the name check above.
    if (auto list = family_list(d.value); list && list->size() == 1) defined.insert(lowered(list->front().name));
  }

  std::string out;
  size_t copied = 0;
  bool changed = false;
  for (const auto& d : found) {
    if (d.in_font_face || !is_stack_property(d.name)) continue;
    auto list = family_list(d.value);
    // A stack needs two or more families and must end in a generic one, so `font-family: Inter` is
    // never touched and the kept list is never empty.
    if (!list || list->size() < 2 || !list->back().generic) continue;

    std::string kept;
    bool dropped = false;
    for (const auto& family : *list) {
      const bool keep = family.generic || defined.count(lowered(family.name)) > 0 || usable(family.name);
      if (!keep) {
        dropped = true;
        continue;
      }
      if (!kept.empty()) kept += ", ";
      kept += family.written;
    }
    // No family dropped: the declaration stays byte for byte.
    if (!dropped) continue;

    const std::string_view inner = trimmed(d.value);
    // value_at plus how far trimming moved the start. For `font-family:  A, B, serif` with
    // value_at 12, the trimmed value begins at 14.
    const size_t inner_at = d.value_at + static_cast<size_t>(inner.data() - d.value.data());
    // The text since the last rewrite is copied unchanged, then the kept list. `X, Arial,
    // sans-serif` with X unusable becomes `Arial, sans-serif`.
    out.append(css.substr(copied, inner_at - copied));
    out += kept;
    copied = inner_at + inner.size();
    changed = true;
  }
  if (!changed) return std::string(css);
  out.append(css.substr(copied));
  return out;
}

}  // namespace quarn::gtk
