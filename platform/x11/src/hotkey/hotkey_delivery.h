// Hands one hotkey event to the process's handler, if one is installed.
#pragma once

#include "platform/x11/global_hotkey.h"

namespace platform::x11 {

void deliver_hotkey_event(const GlobalHotkeyEvent& event);

}  // namespace platform::x11
