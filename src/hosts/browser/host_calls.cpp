#include "hosts/browser/host_calls.h"

#include "lib.h"
#include "shell/logging.h"
#include "shell/update/update.h"

namespace quarn::http {

void run_call(ShellContext& ctx, PickerQueue& picker, Call call) {
  log::debug("quarn_host", "call " + call.name);
  if (call.name == "shell:pick_folder") {
    auto choice = picker.take();
    call.resolve(ok_answer(choice ? dump_compact(json(*choice)) : "null"));
    return;
  }
  if (call.name == "shell:restart" || call.name == "shell:start_dragging") {
    call.resolve(ok_answer("null"));
    return;
  }
  if (run_update_call(ctx, call.name, call.resolve)) return;
  auto resolve = call.resolve;
  const std::string name = call.name;
  if (name.rfind("shell:", 0) == 0 || !dispatcher().dispatch(ctx, std::move(call)))
    resolve(error_answer(command_not_found_text(name)));
}

}  // namespace quarn::http
