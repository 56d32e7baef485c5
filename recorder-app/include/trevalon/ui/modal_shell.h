// A small modal layer: a dimmed backdrop and a centred dialog window with its kicker and
// title. Kept minimal until the shared dialog shell lands.
#pragma once

#include <functional>
#include <string_view>

namespace trevalon::ui {

// Draws the dialog while `open` (and closes the toolkit's popup once it is not). True when
// the user asked it to close this frame: Escape, or a click on the backdrop.
bool modal_shell(const char* id, bool open, float width, std::string_view kicker,
                 std::string_view title, const std::function<void()>& body);

}  // namespace trevalon::ui
