#include "hosts/browser/host_calls.h"

#include "setup.h"
#include "shell/logging.h"

namespace quarn::http {

void run_call(ShellContext& ctx, PickerQueue& picker, Call call) {
  log::debug("quarn_host", "call " + call.name);
  // The folder picker answers from the queue that tests fill; restarting and dragging a window
  // mean nothing in a browser tab.
  HostFacilities host;
  host.pick_folder = [&picker](Call pick) {
    auto choice = picker.take();
    pick.resolve(ok_answer(choice ? dump_compact(json(*choice)) : "null"));
  };
  host.restart = [](Call restart) { restart.resolve(ok_answer("null")); };
  host.start_dragging = [](Call drag) { drag.resolve(ok_answer("null")); };
  run_host_call(ctx, host, std::move(call));
}

}  // namespace quarn::http
