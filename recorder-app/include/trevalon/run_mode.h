// Runs the mode the command line chose.
#pragma once

#include "recorder_support/result.h"
#include "trevalon/app_error.h"
#include "trevalon/command_line.h"

namespace trevalon {

recorder_support::Status<AppError> run_mode(const Mode& mode);

}  // namespace trevalon
