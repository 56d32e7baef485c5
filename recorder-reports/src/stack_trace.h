// Stack traces outside signal handlers: the calling thread's frames with their symbols.
#pragma once

#include <string>
#include <vector>

#include "recorder_reports/event.h"

namespace recorder_reports {

// Frames of the calling thread, oldest first, without the `skip` newest ones.
std::vector<Frame> current_frames(int skip);

// The same for `count` return addresses that backtrace() gave, newest first.
std::vector<Frame> frames_of(void* const* addresses, int count, int skip);

// The readable form of a mangled name (the name itself when it is not one).
std::string demangle(const std::string& name);

}  // namespace recorder_reports
