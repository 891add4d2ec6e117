#pragma once
// Font stacks in a stylesheet, narrowed to the families this machine has.
//
// The web view walks a stack family by family and asks fontconfig for each one, once for every
// size and weight the page uses. A family the machine lacks costs that walk every time, and yields
// nothing: the next family in the stack is drawn. On a machine without the other platforms' system
// fonts the interface's body stack alone made the first page's layout some 40 ms slower. Leaving
// out the families that cannot be drawn keeps the text as it is and saves the walk.
#include <functional>
#include <string>
#include <string_view>

namespace quarn::gtk {

// `css` with every font stack narrowed to the families `usable` accepts. A stack is the value of a
// `font-family` declaration or of a custom property named `--font-...` that lists plain family
// names (identifiers or quoted strings, separated by commas) and ends in a generic family such as
// `sans-serif`. Generic families and the families the stylesheet defines itself (`@font-face`)
// always stay, and so do the spellings of the families kept. Any other value, and anything inside
// a string or a comment, is left as it is.
std::string narrow_font_stacks(std::string_view css, const std::function<bool(std::string_view)>& usable);

}  // namespace quarn::gtk
