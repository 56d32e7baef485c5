// The process's record of lost displays, written by the I/O error handling of display.cpp and
// read through display_loss.h.
#pragma once

#include <string>

namespace platform::x11 {

// Counts one more lost connection to `name`; the first loss of each display is logged.
void record_display_loss(const std::string& name);

}  // namespace platform::x11
