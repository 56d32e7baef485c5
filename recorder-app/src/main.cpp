// Program entry: logging, the start-up record, the mode from the command line, the exit status.
#include <unistd.h>

#include <string>
#include <vector>

#include "recorder_support/log.h"
#include "recorder_support/log_pipeline.h"
#include "recorder_support/text.h"
#include "trevalon/command_line.h"
#include "trevalon/run_mode.h"
#include "trevalon/ui/window_runner.h"
#include "trevalon/version.h"

namespace {

void print_error(const trevalon::AppError& error) {
    std::string text = trevalon::error_report_text(error);
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

int main(int argc, char** argv) {
    namespace log = recorder_support::log;
    log::install_pipeline();
    log::info("trevalon", trevalon::kProgramName, {{"version", trevalon::kVersion}});

    // Arguments that are not UTF-8 are read lossily: they can match no option and no number.
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) args.push_back(recorder_support::utf8_lossy(argv[i]));

    auto mode = trevalon::choose_mode(args);
    if (!mode.ok()) {
        print_error(mode.error());
        return 1;
    }
    auto result = std::holds_alternative<trevalon::WindowMode>(*mode) ? trevalon::ui::window_mode()
                                                                      : trevalon::run_mode(*mode);
    args.clear();
    if (!result.ok()) {
        print_error(result.error());
        return 1;
    }
    return 0;
}
