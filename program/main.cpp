// Program entry: error reporting, logging, the start-up record, the mode from the command
// line, the exit status. The error-reporting client is released last of all.
#include <signal.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "recorder_encoder/ffmpeg_log.h"
#include "recorder_support/log.h"
#include "recorder_support/log_pipeline.h"
#include "recorder_support/text.h"
#include "trevalon/command_line.h"
#include "trevalon/error_reporting.h"
#include "trevalon/run_mode.h"
#include "trevalon/stop_signals.h"
#include "trevalon/ui/app/window_runner.h"
#include "trevalon/version.h"

namespace {

void print_text(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
}

void print_error(const trevalon::AppError& error) {
    print_text(trevalon::error_report_text(error));
}

// The chosen mode's error, if any; the argument texts are released on return.
std::optional<trevalon::AppError> run_program(int argc, char** argv,
                                              const trevalon::ErrorReporting& reporting) {
    // Arguments that are not UTF-8 are read lossily: they can match no option and no number.
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) args.push_back(recorder_support::utf8_lossy(argv[i]));

    auto mode = trevalon::choose_mode(args);
    if (!mode.ok()) return mode.error();
    auto result = std::visit(
        [&]<typename M>(const M& chosen) {
            if constexpr (std::is_same_v<M, trevalon::WindowMode>)
                return trevalon::ui::window_mode(reporting.client());
            else
                return trevalon::run_mode(chosen);
        },
        *mode);
    if (!result.ok()) return result.error();
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread starts: every thread inherits the mask that keeps the signals away.
    trevalon::install_stop_signals();
    // A closed pipe must not end a recording: writes to it fail with EPIPE instead.
    ::signal(SIGPIPE, SIG_IGN);
    namespace log = recorder_support::log;
    std::optional<trevalon::AppError> failure;
    {
        auto started = trevalon::ErrorReporting::start_from_env();
        if (!started.ok()) {
            print_text(started.error() + "\n");
            return 1;
        }
        trevalon::ErrorReporting reporting = std::move(started).value();
        log::install_pipeline();
        recorder_encoder::route_ffmpeg_log();
        reporting.attach_to_log();
        log::info("trevalon", trevalon::kProgramName, {{"version", trevalon::kVersion}});
        failure = run_program(argc, argv, reporting);
    }  // the error-reporting client closes here, last of all, waiting at most 2 s
    if (failure) {
        print_error(*failure);
        return 1;
    }
    return trevalon::success_exit_status();
}
