/*
 * Asks fontconfig whether a family name resolves to itself or to a family its configuration
 * prefers for it. For four slant and weight pairs, font_family_installed builds a pattern for the
 * name, applies the configuration's and the default substitutions, and keeps the families up to
 * the last strongly bound one. It then matches a font and compares the match's families with the
 * name and that list. Failing to build or substitute a pattern answers true.
 */
#include "hosts/desktop/installed_fonts.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace quarn::gtk {

namespace {

struct PatternDestroy {
  void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDestroy>;

// ASCII case-insensitive comparison of whole names; names of different lengths never match.
bool same_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

struct BoundFamily {
  std::string name;
  bool weak;
};

// The pattern's families in order.
std::vector<BoundFamily> families_of(const FcPattern* pattern) {
  std::vector<BoundFamily> families;
  FcValue value;
  FcValueBinding binding;
  // Reads the family values by index until fontconfig reports no more, skipping non-strings.
  for (int id = 0; FcPatternGetWithBinding(pattern, FC_FAMILY, id, &value, &binding) == FcResultMatch; ++id)
    if (value.type == FcTypeString)
      families.push_back({reinterpret_cast<const char*>(value.u.s), binding == FcValueBindingWeak});
  return families;
}

}  // namespace

bool font_family_installed(FcConfig* config, std::string_view family) {
  const std::string name(family);
  for (int slant : {FC_SLANT_ROMAN, FC_SLANT_ITALIC}) {
    for (int weight : {FC_WEIGHT_REGULAR, FC_WEIGHT_BOLD}) {
      Pattern pattern(FcPatternCreate());
      if (!pattern || !FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str())) ||
          !FcPatternAddInteger(pattern.get(), FC_SLANT, slant) ||
          !FcPatternAddInteger(pattern.get(), FC_WEIGHT, weight))
        return true;  // unknown: the family stays
      if (!FcConfigSubstitute(config, pattern.get(), FcMatchPattern)) return true;
      FcDefaultSubstitute(pattern.get());

      auto accepted = families_of(pattern.get());
      // For [Name, Alias (strong), Fallback (weak)] only Fallback is cut; with no strong binding
      // the list empties.
      auto last_bound = std::find_if(accepted.rbegin(), accepted.rend(), [](const BoundFamily& f) { return !f.weak; });
      accepted.erase(last_bound.base(), accepted.end());

      FcResult result = FcResultNoMatch;
      Pattern match(FcFontMatch(config, pattern.get(), &result));
      // No match for this pair: the next pair is tried.
      if (!match) continue;
      for (const BoundFamily& matched : families_of(match.get())) {
        if (same_name(matched.name, name)) return true;
        for (const BoundFamily& alias : accepted)
          if (same_name(matched.name, alias.name)) return true;
      }
    }
  }
  return false;
}

}  // namespace quarn::gtk
