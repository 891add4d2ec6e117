// The desktop window's stylesheets: font stacks narrowed to the families the machine can draw, and
// fontconfig's answer to which those are.
#include <gtest/gtest.h>

#include <fontconfig/fontconfig.h>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "hosts/desktop/font_stacks.h"
#include "hosts/desktop/installed_fonts.h"
#include "test_support.h"

using namespace quarn::gtk;

namespace {

// Usable: exactly the families named.
std::function<bool(std::string_view)> only(std::set<std::string> families, std::vector<std::string>* asked = nullptr) {
  return [families = std::move(families), asked](std::string_view family) {
    if (asked) asked->emplace_back(family);
    return families.count(std::string(family)) > 0;
  };
}

constexpr const char* kBodyStack =
    R"(-apple-system, BlinkMacSystemFont, "SF Pro Text", "Segoe UI", Roboto, Helvetica, Arial, sans-serif)";

}  // namespace

TEST(FontStacks, KeepOnlyWhatTheMachineHasWithTheGenericFamilyLast) {
  const std::string theme = std::string(":root,:host{--font-sans:") + kBodyStack + ";--spacing:.25rem}";
  const struct {
    std::set<std::string> usable;
    std::string expected;
  } cases[] = {
      {{}, ":root,:host{--font-sans:sans-serif;--spacing:.25rem}"},
      {{"Roboto"}, ":root,:host{--font-sans:Roboto, sans-serif;--spacing:.25rem}"},
      {{"SF Pro Text", "Arial"}, R"(:root,:host{--font-sans:"SF Pro Text", Arial, sans-serif;--spacing:.25rem})"},
      {{"-apple-system", "BlinkMacSystemFont", "SF Pro Text", "Segoe UI", "Roboto", "Helvetica", "Arial"}, theme},
  };
  for (const auto& c : cases) EXPECT_EQ(narrow_font_stacks(theme, only(c.usable)), c.expected);
}

TEST(FontStacks, NarrowsFontFamilyDeclarationsAndFontCustomPropertiesWhereverTheyStand) {
  const struct {
    const char* css;
    const char* expected;
  } cases[] = {
      {"body{font-family:Georgia,serif}", "body{font-family:serif}"},
      {"body{color:red;font-family: Georgia , 'Times New Roman', serif ;margin:0}",
       "body{color:red;font-family: serif ;margin:0}"},
      {"@media (min-width:40rem){.a{--font-mono:Menlo, Monaco, monospace}}",
       "@media (min-width:40rem){.a{--font-mono:monospace}}"},
      {"@layer theme{:root{--font-display:Palatino Linotype,Georgia,serif}}",
       "@layer theme{:root{--font-display:serif}}"},
      {".a{FONT-FAMILY:Georgia,SANS-SERIF}", ".a{FONT-FAMILY:SANS-SERIF}"},
      // The last declaration of a block needs no semicolon; a semicolon in url() ends nothing.
      {".a{background:url(data:image/png;base64,AAAA);font-family:Georgia,serif}",
       ".a{background:url(data:image/png;base64,AAAA);font-family:serif}"},
  };
  for (const auto& c : cases) EXPECT_EQ(narrow_font_stacks(c.css, only({})), c.expected) << c.css;
}

TEST(FontStacks, LeavesEverythingButPlainStacksAsWritten) {
  const char* untouched[] = {
      "body{font-family:Georgia}",                           // a single family: no stack
      "body{font-family:Georgia,Palatino}",                  // no generic family at its end
      "body{font-family:var(--x,Georgia,serif)}",            // a function
      "body{font-family:Georgia,serif!important}",           // a priority
      "body{font-family:\"Geor\\67ia\",serif}",              // an escape
      "body{font-family:Georgia,,serif}",                    // an empty entry
      ":root{--brand:Georgia,serif}",                        // not a font property
      ".a::before{content:\"font-family:Georgia,serif\"}",   // inside a string
      "/* body{font-family:Georgia,serif} */.a{color:red}",  // inside a comment
      "font-family:Georgia,serif;",                          // outside any block
      "body{font:12px Georgia,serif}",                       // the shorthand
  };
  for (const char* css : untouched) EXPECT_EQ(narrow_font_stacks(css, only({})), css) << css;
}

TEST(FontStacks, TheStylesheetsOwnWebFontsAndGenericFamiliesAreNeverLookedUp) {
  const std::string css =
      "@font-face{font-family:\"Merriweather\";font-weight:700;src:url(/m.woff2)format(\"woff2\")}"
      ":root{--font-display:\"Merriweather\", Georgia, serif;--font-sans:system-ui, Roboto, sans-serif}"
      "h1{font-family:merriweather,ui-serif,serif}";
  std::vector<std::string> asked;
  EXPECT_EQ(narrow_font_stacks(css, only({}, &asked)),
            "@font-face{font-family:\"Merriweather\";font-weight:700;src:url(/m.woff2)format(\"woff2\")}"
            ":root{--font-display:\"Merriweather\", serif;--font-sans:system-ui, sans-serif}"
            "h1{font-family:merriweather,ui-serif,serif}");
  EXPECT_EQ(asked, (std::vector<std::string>{"Georgia", "Roboto"}));
}

TEST(FontStacks, TheBuiltInterfacesStylesheetHasItsBodyStack) {
  // The stacks above are the interface's own; the narrowing must find them in its stylesheet.
  const auto css = quarn::testing::read_file(std::filesystem::path(QUARN_SOURCE_DIR) / "ui/src/index.css");
  EXPECT_NE(css.find(std::string("--font-sans: ") + kBodyStack + ";"), std::string::npos);
}

namespace {

struct ConfigDestroy {
  void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};

// A fontconfig configuration of its own: one font this machine has, copied into a directory of
// the test's, and aliases of every binding towards that font's family.
class OneFontConfig {
 public:
  OneFontConfig() {
    FcPattern* any = FcPatternCreate();
    FcObjectSet* fields = FcObjectSetBuild(FC_FAMILY, FC_FILE, nullptr);
    FcFontSet* fonts = FcFontList(nullptr, any, fields);
    for (int i = 0; fonts && i < fonts->nfont && family_.empty(); ++i) {
      FcChar8* file = nullptr;
      FcChar8* family = nullptr;
      if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) == FcResultMatch &&
          FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch) {
        const std::filesystem::path from(reinterpret_cast<const char*>(file));
        std::filesystem::create_directories(dir_.path() / "fonts");
        std::filesystem::copy_file(from, dir_.path() / "fonts" / from.filename());
        family_ = reinterpret_cast<const char*>(family);
      }
    }
    if (fonts) FcFontSetDestroy(fonts);
    FcObjectSetDestroy(fields);
    FcPatternDestroy(any);

    const std::string to = "<family>" + family_ + "</family>";
    const std::string xml = "<?xml version=\"1.0\"?><fontconfig><dir>" + (dir_.path() / "fonts").string() +
                            "</dir><cachedir>" + (dir_.path() / "cache").string() + "</cachedir>" +
                            "<alias binding=\"same\"><family>Quarn Same</family><accept>" + to + "</accept></alias>" +
                            "<alias binding=\"strong\"><family>Quarn Strong</family><prefer>" + to +
                            "</prefer></alias>" + "<alias><family>Quarn Weak Prefer</family><prefer>" + to +
                            "</prefer></alias>" + "<alias><family>Quarn Weak Accept</family><accept>" + to +
                            "</accept></alias>" + "<alias><family>Quarn Weak Default</family><default>" + to +
                            "</default></alias>" + "</fontconfig>";
    config_.reset(FcConfigCreate());
    loaded_ = config_ &&
              FcConfigParseAndLoadFromMemory(config_.get(), reinterpret_cast<const FcChar8*>(xml.c_str()), FcTrue) &&
              FcConfigBuildFonts(config_.get());
  }
  bool ready() const { return loaded_ && !family_.empty(); }
  FcConfig* config() const { return config_.get(); }
  const std::string& family() const { return family_; }

 private:
  quarn::testing::TempDir dir_;
  std::string family_;
  std::unique_ptr<FcConfig, ConfigDestroy> config_;
  bool loaded_ = false;
};

}  // namespace

TEST(InstalledFonts, AFamilyCountsWhenItsOwnFontOrAnAliasTheWebViewTakesIsThere) {
  OneFontConfig fonts;
  ASSERT_TRUE(fonts.ready()) << "no font on this machine, or the test's configuration did not load";
  std::string upper = fonts.family();
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);

  const struct {
    std::string family;
    bool installed;
  } cases[] = {
      {fonts.family(), true},
      {upper, true},
      {"Quarn Same", true},           // an alias bound as the same family
      {"Quarn Strong", true},         // a strong preference
      {"Quarn Weak Prefer", true},    // preferred ahead of the name itself
      {"Quarn Weak Accept", false},   // after the name, weakly: the web view takes the next family
      {"Quarn Weak Default", false},  // the default for a name without its own font: the same
      {"Quarn No Such Family", false},
      {"-apple-system", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(font_family_installed(fonts.config(), c.family), c.installed) << c.family << " with " << fonts.family();
}
