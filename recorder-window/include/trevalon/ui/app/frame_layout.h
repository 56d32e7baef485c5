// One frame of the window's layout: the panels in their order and the red border during a
// take; the notices are drawn later, above the dialogs, where the layout places them.
#pragma once

#include "recorder_support/clock.h"
#include "trevalon/ui/panels/layout.h"

namespace trevalon::ui {

class App;

FrameLayout draw_frame(App& app, recorder_support::Instant now);

}  // namespace trevalon::ui
