// The error that ends a mode once the display's server has gone: the take in progress is
// finished first, then the program ends with this error.
#pragma once

#include <optional>

#include "trevalon/app_error.h"

namespace trevalon {

// "connexion à l'affichage X11 « :0 » perdue", when a connection of the process was lost.
std::optional<AppError> display_lost_error();

}  // namespace trevalon
