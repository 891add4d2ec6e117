/*
 * Accepts any inset and always reports success without touching a window.
 */
#include "shell/window_decor.h"

namespace quarn {

Status inset_traffic_lights(double, double) { return ok_status(); }

}  // namespace quarn
