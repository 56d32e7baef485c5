#include "trevalon/run_mode.h"

#include "trevalon/record_headless.h"
#include "trevalon/session_headless.h"

namespace trevalon {

recorder_support::Status<AppError> run_mode(const RecordMode& mode) {
    // Beyond this the stop instant and the deadline could not be represented.
    if (mode.seconds > kMaxRecordSeconds)
        return recorder_support::err(AppError{std::string(kRecordUsage), std::nullopt});
    return record_headless(mode.seconds);
}

recorder_support::Status<AppError> run_mode(const HeadlessMode& mode) {
    return run_headless(mode);
}

}  // namespace trevalon
