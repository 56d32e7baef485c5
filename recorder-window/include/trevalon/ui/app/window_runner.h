// The window runner: the frame loop that sleeps until a wake-up, an input or a deadline, and
// the closing order (window hidden, application released, window destroyed).
#pragma once

#include <memory>

#include "recorder_reports/client.h"
#include "recorder_support/result.h"
#include "trevalon/app_error.h"
#include "trevalon/ui/app/app.h"
#include "trevalon/ui/window/window_backend.h"

namespace trevalon::ui {

// Installs the theme, builds the application, runs frames until the window closes, then
// hides the window, releases the application (engine, then cloud) and the window.
recorder_support::Status<AppError> run_app_window(std::unique_ptr<WindowBackend> backend,
                                                  AppDeps deps = {});

// `trevalon` without arguments; `reports` is the running error-reporting client, if any.
recorder_support::Status<AppError> window_mode(std::shared_ptr<recorder_reports::Client> reports);

}  // namespace trevalon::ui
