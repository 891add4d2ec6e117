#pragma once
// How the browser host runs one call from the interface, on the main thread: the host's own
// "shell:" facilities are answered here, every other name goes to the dispatcher.
#include "hosts/browser/picker_queue.h"
#include "shell/bridge.h"

namespace quarn::http {

void run_call(ShellContext& ctx, PickerQueue& picker, Call call);

}  // namespace quarn::http
