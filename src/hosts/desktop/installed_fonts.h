#pragma once
// Which font families fontconfig can give the web view.
#include <fontconfig/fontconfig.h>
#include <string_view>

namespace quarn::gtk {

// Whether the web view draws text in `family` with a font fontconfig has, as it decides it: the
// best match for the name is a font of that family (letter case aside), or of a family that the
// configuration's aliases count as the name. Those are the families of the name's pattern after
// the substitutions, up to the last one not bound weakly: an alias that prefers a family counts, a
// weak one that only accepts a family after the name does not (the web view goes on to the stack's
// next family then). Upright and italic, regular and bold are tried; any of them counts. `config`
// null is the current configuration.
bool font_family_installed(FcConfig* config, std::string_view family);

}  // namespace quarn::gtk
