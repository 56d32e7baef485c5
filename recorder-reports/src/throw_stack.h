// The stack of the last exception thrown on each thread, taken when it is thrown, before any
// unwinding: what the report of an exception that ended a thread shows.
#pragma once

#include <typeinfo>
#include <vector>

#include "recorder_reports/event.h"

namespace recorder_reports {

// From now on every throw keeps its stack (the crash handler asks for it).
void keep_throw_stacks();

// The calling thread's last throw, oldest frame first, when it threw an exception of `type`;
// empty otherwise.
std::vector<Frame> last_throw_frames(const std::type_info* type);

}  // namespace recorder_reports
