// A program for the log lifetime test: it logs while it ends, as the detached cloud threads
// of the window do when it closes during an upload. "thread": a detached thread logs on while
// main returns; "static": a static destroyed after the pipeline's first use logs.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "recorder_support/log.h"
#include "recorder_support/log_pipeline.h"

namespace {

struct LogsWhenDestroyed {
    bool armed = false;
    ~LogsWhenDestroyed() {
        if (armed)
            recorder_support::log::info("test", "dernier mot", {{"field", std::string(200, 'x')}});
    }
};

LogsWhenDestroyed g_last_word;  // built before the pipeline, so destroyed after it

// Not on main's stack: the detached thread goes on writing it after main has returned.
std::atomic<bool> g_logging{false};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    recorder_support::log::install_pipeline();
    if (std::strcmp(argv[1], "static") == 0) {
        g_last_word.armed = true;
        return 0;
    }
    std::thread([] {
        for (unsigned n = 0;; ++n) {
            recorder_support::log::info("test", "encore là", {{"n", std::to_string(n)}});
            g_logging.store(true);
        }
    }).detach();
    while (!g_logging.load()) std::this_thread::yield();
    return 0;
}
