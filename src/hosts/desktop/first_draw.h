#pragma once
// The moment the page's first render is on the screen, told by a script of the window's own.
#include <webkit2/webkit2.h>

#include "util/start_signal.h"

namespace quarn::gtk {

// Gives `signal` once the page has drawn the first frame in which its root element has content:
// a script injected at every document's start watches for that render and posts after the frame
// that shows it. `signal` must outlive the content manager.
void give_after_first_draw(WebKitUserContentManager* content, StartSignal* signal);

}  // namespace quarn::gtk
