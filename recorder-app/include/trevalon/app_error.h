// The error that ends a run: a message and, for some errors, the cause printed below it.
#pragma once

#include <optional>
#include <string>

namespace trevalon {

struct AppError {
    std::string message;
    std::optional<std::string> cause;
};

// "Error: {message}", then "\n\nCaused by:\n    {cause}" when there is a cause, then a line end.
std::string error_report_text(const AppError& error);

}  // namespace trevalon
