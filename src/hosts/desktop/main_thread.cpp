#include "hosts/desktop/main_thread.h"

#include <glib.h>
#include <memory>

namespace quarn::gtk {

namespace {

using Work = std::function<void()>;

gboolean run_once(gpointer data) {
  (*static_cast<Work*>(data))();
  return G_SOURCE_REMOVE;
}

void destroy_work(gpointer data) { std::unique_ptr<Work> owned(static_cast<Work*>(data)); }

}  // namespace

void post_to_main(std::function<void()> fn) {
  auto work = std::make_unique<Work>(std::move(fn));
  // An idle source on the default context: attached under the context's lock, dispatched in order
  // of attachment among sources of the same priority, and it wakes the loop when it is waiting.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, work.release(), destroy_work);
}

}  // namespace quarn::gtk
