#include "trevalon/run_mode.h"

namespace trevalon {

namespace {

recorder_support::Status<AppError> not_available(std::string_view what) {
    return recorder_support::err(
        AppError{"mode indisponible dans cette version : " + std::string(what), std::nullopt});
}

}  // namespace

recorder_support::Status<AppError> run_mode(const Mode& mode) {
    if (std::holds_alternative<WindowMode>(mode)) return not_available("fenêtre");
    if (std::holds_alternative<RecordMode>(mode)) return not_available("--record");
    const auto& headless = std::get<HeadlessMode>(mode);
    if (std::holds_alternative<HeadlessHost>(headless)) return not_available("--host-session");
    return not_available("--join-session");
}

}  // namespace trevalon
