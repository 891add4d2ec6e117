#pragma once
// The desktop application's test hooks (`--test-hooks DIR`), for tests and benchmarks that drive
// the page: DIR/page.js, when there is one, is added to every page at document start, and what a
// page posts to the message handler "testReport" is printed on standard error as one line
// "test-report TEXT". The scheme serves DIR's files under kTestFilesPath (scheme.h), and the
// page's host adapter hands itself to a script that has set `window.__quarnTestHooks`
// (ui/src/lib/platform.ts). Without the option none of this exists.
#include <webkit2/webkit2.h>
#include <filesystem>

namespace quarn::gtk {

void attach_test_hooks(WebKitUserContentManager* content, const std::filesystem::path& dir);

}  // namespace quarn::gtk
