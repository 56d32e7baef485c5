// A display whose server has gone (logout, crash, driver reset): one rule for every connection
// of the process, ours, the hotkey's and the window's. The loss is logged once with the
// display's name, never ends the process from inside Xlib, and the connection is never used
// again. The modes ask here whether it happened, to finish the take and end with an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::x11 {

// The name of the first display whose connection the process lost, if any.
std::optional<std::string> lost_display();

// How many connections to `name` the process has lost so far.
std::uint64_t display_losses(const std::string& name);

// "connexion à l'affichage X11 « :0 » perdue"
std::string display_lost_message(const std::string& name);

}  // namespace platform::x11
