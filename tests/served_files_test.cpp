/*
 * Tests the helpers used to serve the web assets. script_hash_source turns a script's text into a
 * quoted sha256 policy source. inline_scripts extracts the exact text of script elements without
 * src. merge_script_sources adds such sources to a policy's script-src, and mime_type_for maps a
 * path's extension to a content type.
 */
#include "shell/served/web_assets.h"

#include <gtest/gtest.h>
#include <sodium.h>

using namespace quarn;

TEST(ScriptHashSource, StandardBase64OfSha256InPolicyQuotes) {
  // libsodium must be initialised before its hash functions are used.
  ASSERT_GE(sodium_init(), 0);
  EXPECT_EQ(script_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(script_hash_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  // 32 digest bytes take 44 base64 characters including padding; adding the 7 of "sha256-" and the
  // two quotes gives 53.
  EXPECT_EQ(script_hash_source("abc").size(), 53u);
}

TEST(InlineScripts, ExactTextOfScriptsWithoutSrc) {
  const std::string html =
      "<html><head>\n"
      "<script>\n  (function () { document.x = 1; })();\n</script>\n"
      "<script type=\"module\" crossorigin src=\"/assets/index-abcd1234.js\"></script>\n"
      "<SCRIPT data-source=\"x\">a<b</SCRIPT>\n"
      "<scripts>not a script</scripts>\n"
      "<script type=module>import './a.js'</script>\n"
      "</head></html>";
  // Tag names match regardless of case, <scripts> is not a script, the element with src is
  // skipped, and each text is kept byte for byte, newlines included.
  EXPECT_EQ(inline_scripts(html),
            (std::vector<std::string>{"\n  (function () { document.x = 1; })();\n", "a<b", "import './a.js'"}));
}

TEST(InlineScripts, UnclosedOrMissingScriptsGiveNothing) {
  EXPECT_TRUE(inline_scripts("<html></html>").empty());
  EXPECT_TRUE(inline_scripts("<script>never closed").empty());
  EXPECT_TRUE(inline_scripts("<script").empty());
  // An empty element yields one empty string, not nothing.
  EXPECT_EQ(inline_scripts("<script></script>"), std::vector<std::string>{""});
}

TEST(MimeTypeFor, ExactTypesByExtension) {
  // Extensions match regardless of case, as in .WOFF2, and a dot inside a directory name does not
  // count as an extension.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/index.html", "text/html"},
      {"/assets/index-1a2b3c4d.js", "text/javascript"},
      {"/assets/index-1a2b3c4d.css", "text/css"},
      {"/favicon.svg", "image/svg+xml"},
      {"/assets/logo-1a2b3c4d.png", "image/png"},
      {"/assets/merriweather-latin-700-normal-1a2b3c4d.woff2", "font/woff2"},
      {"/assets/x.WOFF2", "font/woff2"},
      {"/assets/data.json", "application/json"},
      {"/assets/unknown.xyz", "application/octet-stream"},
      {"/noextension", "application/octet-stream"},
      {"/dir.v2/file", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(mime_type_for(path), type) << path;
}

TEST(MergeScriptSources, AddsToScriptSrcOnlyOnce) {
  const std::string base = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'";
  // Each source is added once, in first-seen order, after the existing script-src values; when
  // there is no script-src, one is appended after "; ".
  EXPECT_EQ(merge_script_sources(base, {"'sha256-a'", "'sha256-b'", "'sha256-a'"}),
            "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'; style-src 'self' 'unsafe-inline'");
  EXPECT_EQ(merge_script_sources(base, {}), base);
  EXPECT_EQ(merge_script_sources("default-src 'self'", {"'sha256-a'"}), "default-src 'self'; script-src 'sha256-a'");
}
