#include "trevalon/run_mode.h"

#include "trevalon/record_headless.h"
#include "trevalon/session_headless.h"

namespace trevalon {

namespace {

recorder_support::Status<AppError> not_available(std::string_view what) {
    return recorder_support::err(
        AppError{"mode indisponible dans cette version : " + std::string(what), std::nullopt});
}

}  // namespace

recorder_support::Status<AppError> run_mode(const Mode& mode) {
    if (std::holds_alternative<WindowMode>(mode)) return not_available("fenêtre");
    if (auto* record = std::get_if<RecordMode>(&mode)) {
        // Beyond this the stop instant and the deadline could not be represented.
        if (record->seconds > kMaxRecordSeconds)
            return recorder_support::err(AppError{std::string(kRecordUsage), std::nullopt});
        return record_headless(record->seconds);
    }
    return run_headless(std::get<HeadlessMode>(mode));
}

}  // namespace trevalon
