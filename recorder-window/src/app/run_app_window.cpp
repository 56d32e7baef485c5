#include "recorder_support/log.h"
#include "trevalon/display_lost.h"
#include "trevalon/stop_signals.h"
#include "trevalon/ui/app/window_runner.h"
#include "trevalon/ui/ground/repaint.h"
#include "trevalon/ui/look/theme.h"

namespace trevalon::ui {

recorder_support::Status<AppError> run_app_window(std::unique_ptr<WindowBackend> backend,
                                                  AppDeps deps) {
    install_theme(backend->io(), ImGui::GetStyle());
    auto scheduler = std::make_shared<RepaintScheduler>(backend->event_poster());
    auto created =
        App::create(backend->gpu(), RepaintScheduler::wake_fn(scheduler), std::move(deps));
    if (!created.ok()) return recorder_support::err(std::move(created).error());
    std::unique_ptr<App> app = std::move(created).value();

    set_current_scheduler(scheduler.get());
    scheduler->request_frame();
    // A stop signal closes the window as the user would, without asking: a running upload is
    // abandoned and its file stays.
    set_stop_wake([scheduler] { scheduler->wake(); });
    // A lost display ends the window at once: the take in progress is finished as on closing,
    // then the program ends with the error.
    std::optional<AppError> lost;
    while (!backend->should_close() && stop_signal() == 0 && !(lost = display_lost_error())) {
        backend->wait(scheduler->sleep_budget(recorder_support::now()));
        if (stop_signal() != 0 || (lost = display_lost_error())) break;
        bool input = backend->take_input();
        recorder_support::Instant now = recorder_support::now();
        if (!input && !backend->should_close() && scheduler->only_poll_due(now) &&
            !app->meters_changed()) {
            scheduler->poll_again(now);
            continue;
        }
        // A close request goes through one more frame, which may hold it back.
        app->window_close = {backend->should_close()};
        scheduler->begin_frame(now);
        backend->new_frame();
        app->window_active = backend->active();
        app->update(now);
        backend->render();
        if (app->window_close.cancel) backend->set_should_close(false);
        if (app->window_close.close) backend->set_should_close(true);
        // ImGui needs one more frame to settle after an input.
        if (backend->take_input() || input) scheduler->request_frame();
    }
    set_stop_wake(nullptr);
    set_current_scheduler(nullptr);

    // A recording being finished must not show as a frozen window.
    backend->hide();
    app.reset();
    // Threads that outlive the window (an upload) may still wake it: nothing is posted.
    scheduler->stop_posting();
    backend.reset();
    if (lost) return recorder_support::err(std::move(*lost));
    return recorder_support::ok_unit();
}

recorder_support::Status<AppError> window_mode(std::shared_ptr<recorder_reports::Client> reports) {
    auto backend = open_glfw_window(WindowSettings{});
    if (!backend.ok()) return recorder_support::err(std::move(backend).error());
    AppDeps deps;
    deps.reports = report_scope_of(std::move(reports));
    return run_app_window(std::move(backend).value(), std::move(deps));
}

}  // namespace trevalon::ui
