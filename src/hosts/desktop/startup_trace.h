#pragma once
// A timeline of the application's start for measuring it (`--startup-trace`): marks of the host's
// own steps and, through a user script and a "trace" message handler that exist only then, of the
// page's (document start, first render, the first page painted, its resource timings). Each mark
// is one line on standard error:
//
//   startup-trace <CLOCK_MONOTONIC in microseconds> <mark> [detail]
//
// so that a benchmark can place it against its own clock from the moment it started the process.
// Off, every call is a test of one flag.
#include <webkit2/webkit2.h>
#include <string_view>

namespace quarn::gtk {

void enable_startup_trace();
bool startup_trace_enabled();

// Prints the mark now; nothing when tracing is off.
void trace_mark(std::string_view mark, std::string_view detail = {});

// Adds the page's marks to the views of `content`; nothing when tracing is off.
void attach_startup_trace(WebKitUserContentManager* content);

}  // namespace quarn::gtk
