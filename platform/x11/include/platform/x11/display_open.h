// The one place where the process opens a connection to an X server: a refused open is tried
// again for a short while, since a server that is resetting drops the connections that reach
// it meanwhile.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <string>

namespace platform::x11 {

// Opens one connection; XOpenDisplay in the program, a stand-in in tests.
using RawDisplayOpen = std::function<::Display*(const char* name)>;

inline constexpr std::chrono::milliseconds kDisplayOpenBudget{1000};
inline constexpr std::chrono::milliseconds kDisplayOpenPause{25};

// Calls `open` until it gives a connection or `budget` has passed since the first call, with a
// pause between calls; each new try is logged at debug level. Nullptr when every try failed.
::Display* open_display_retrying(const std::string& name, const RawDisplayOpen& open,
                                 std::chrono::milliseconds budget = kDisplayOpenBudget,
                                 std::chrono::milliseconds pause = kDisplayOpenPause);

}  // namespace platform::x11
