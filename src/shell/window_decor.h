#pragma once
#include "util/result.h"

namespace quarn {

// Moves the main window's macOS traffic-light buttons to an inset; windows on other systems have
// no such buttons, so there it does nothing.
Status inset_traffic_lights(double x, double y);

}  // namespace quarn
