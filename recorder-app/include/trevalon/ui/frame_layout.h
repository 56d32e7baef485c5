// One frame of the window's layout: the panels in their order, the red border during a take,
// then the notices.
#pragma once

#include "recorder_support/clock.h"

namespace trevalon::ui {

class App;

void draw_frame(App& app, recorder_support::Instant now);

}  // namespace trevalon::ui
