/*
 * Renders an error as a report, with its cause, when present, indented beneath.
 */
#include "trevalon/app_error.h"

namespace trevalon {

std::string error_report_text(const AppError& error) {
    std::string out = "Error: " + error.message;
    if (error.cause) out += "\n\nCaused by:\n    " + *error.cause;
    out += '\n';
    return out;
}

}  // namespace trevalon
