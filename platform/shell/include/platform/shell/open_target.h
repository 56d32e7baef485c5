// Opening an address or a folder with the desktop's opener: `xdg-open`, or the program that
// TREVALON_OPENER names, started with an argument vector (never through a shell).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "recorder_support/result.h"

namespace platform::shell {

inline constexpr const char* kDefaultOpener = "xdg-open";
inline constexpr const char* kOpenerVariable = "TREVALON_OPENER";

// How long the caller waits for the opener's exit status. An opener still running then counts
// as a success (it may be the browser itself); it is reaped in the background.
inline constexpr std::chrono::milliseconds kOpenerGrace{1000};

// The program to start: TREVALON_OPENER when set, valid UTF-8 and not empty, else xdg-open.
std::string opener_program();

// Starts the opener on `target`. The error is the opener's failure in French: not found, not
// startable, or its non-zero exit within the grace period.
recorder_support::Status<std::string> open_target(std::string_view target,
                                                  std::chrono::milliseconds grace = kOpenerGrace);

}  // namespace platform::shell
