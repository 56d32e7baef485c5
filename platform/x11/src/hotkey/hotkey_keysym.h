// The X keysym of each hotkey key, from the same table as the key names.
#pragma once

#include <X11/X.h>

#include "platform/x11/hotkey_keys.h"

namespace platform::x11 {

// NoSymbol for a number the table does not hold.
KeySym hotkey_key_keysym(HotkeyKey key);

}  // namespace platform::x11
