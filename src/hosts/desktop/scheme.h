#pragma once
// Serves the compiled-in interface from the "quarn" scheme of a web context.
#include <webkit2/webkit2.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::gtk {

// What the scheme serves besides the interface's files.
struct SchemeRoutes {
  // The answer the bridge holds under a token, handed out once (kAnswerPath and the token).
  std::function<std::optional<std::string>(std::string_view token)> take_answer;
  // With test hooks: the files of this directory, under kTestFilesPath; empty: none.
  std::filesystem::path test_files;
};

inline constexpr std::string_view kTestFilesPath = "/.test/";

// Registers the scheme as secure and CORS-enabled and answers its requests from the served-file
// table: exact MIME types, the page's content-security policy on HTML, and the page itself for
// unknown paths without an extension. Requests for any other host of the scheme are refused.
void register_app_scheme(WebKitWebContext* context, SchemeRoutes routes);

}  // namespace quarn::gtk
