#pragma once
// The queue to the GTK main loop's thread.
#include <functional>

namespace quarn::gtk {

// Queues `fn` to run on the main loop's thread, after the work already queued. Safe to call from
// any thread.
void post_to_main(std::function<void()> fn);

}  // namespace quarn::gtk
