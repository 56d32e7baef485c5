// The capture session without a window: the host creates the session, records its takes,
// publishes the odd ones and discards the even ones; a joining player follows the host.
#pragma once

#include "recorder_support/result.h"
#include "trevalon/app_error.h"
#include "trevalon/command_line.h"

namespace trevalon {

// Fails with "délai dépassé", "upload en échec", or when the standard output is closed.
recorder_support::Status<AppError> run_headless(const HeadlessMode& mode);

}  // namespace trevalon
