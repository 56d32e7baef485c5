// Runs a mode of the command line the core runs by itself: a take alone, or a session hosted or
// joined without the window. The window mode is the program's.
#pragma once

#include "recorder_support/result.h"
#include "trevalon/app_error.h"
#include "trevalon/command_line.h"

namespace trevalon {

recorder_support::Status<AppError> run_mode(const RecordMode& mode);
recorder_support::Status<AppError> run_mode(const HeadlessMode& mode);

}  // namespace trevalon
