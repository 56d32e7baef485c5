// A small program for the crash tests: it starts reporting to MW_SENTRY_DSN with crash
// files under XDG_STATE_HOME, sends what an earlier run left, then does as argv[1] says:
// "null" dereferences a null pointer, "throw" throws from a thread, "named-throw" throws from
// a named thread (which ends alone), "idle" ends normally.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "recorder_reports/crash_handler.h"
#include "recorder_support/thread.h"

// Exported (the executable is linked with its symbols visible) so that the stack names them.
// The null store is the point: the undefined-behaviour sanitizer must let it reach the signal.
__attribute__((noinline, no_sanitize("undefined"))) void crash_by_null_pointer(
    volatile int* target) {
    *target = 7;
}

__attribute__((noinline)) void throw_from_worker_thread() {
    throw std::runtime_error("panne voulue dans le thread");
}

int main(int argc, char** argv) {
    using namespace recorder_reports;
    const char* dsn = std::getenv("MW_SENTRY_DSN");
    auto parsed = dsn ? Dsn::parse(dsn) : std::nullopt;
    auto state_dir = default_state_dir();
    if (argc < 2 || !parsed || !state_dir) return 2;
    ClientOptions options;
    options.dsn = *parsed;
    options.release = "morwick-companion@0.4.1";
    options.environment = "production";
    auto client = Client::start(std::move(options));
    if (!client) return 3;
    install_crash_handler(client, *state_dir);
    send_pending_crashes(*client, *state_dir);

    if (std::strcmp(argv[1], "null") == 0) {
        volatile int* nowhere = nullptr;
        crash_by_null_pointer(nowhere);
    } else if (std::strcmp(argv[1], "throw") == 0) {
        std::thread worker([] { throw_from_worker_thread(); });
        worker.join();
    } else if (std::strcmp(argv[1], "named-throw") == 0) {
        auto worker =
            recorder_support::spawn_named("cloud-upload", [] { throw_from_worker_thread(); });
        if (!worker.ok()) return 4;
        worker->join();
    }
    client->close();
    return 0;
}
