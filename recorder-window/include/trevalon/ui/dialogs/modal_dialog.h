// The shell of the window's modal dialogs (publish, bug report, quitting during an upload):
// a backdrop over the whole window, a framed area with its red strip, kicker and title.
#pragma once

#include <functional>
#include <string_view>

namespace trevalon::ui {

// A modal over a backdrop, brought to the front in call order (so later dialogs cover earlier
// ones). `body` gets the content width (width − 48). True when Escape or a backdrop click
// asks to close.
bool modal_dialog(const char* id, float width, std::string_view kicker, std::string_view title,
                  const std::function<void(float content_width)>& body);

}  // namespace trevalon::ui
