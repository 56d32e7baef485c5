/*
 * Turns the platform layer's record of a lost display into an application error, if any.
 */
#include "trevalon/display_lost.h"

#include "platform/x11/display_loss.h"

namespace trevalon {

std::optional<AppError> display_lost_error() {
    auto name = platform::x11::lost_display();
    if (!name) return std::nullopt;
    return AppError{platform::x11::display_lost_message(*name), std::nullopt};
}

}  // namespace trevalon
