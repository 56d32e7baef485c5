// The stop signals go through a signalfd read by a thread of their own: no handler runs, so
// nothing needs to be async-signal-safe, and no other thread is ever interrupted by them.
#include "trevalon/stop_signals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "recorder_support/clock.h"
#include "recorder_support/log.h"
#include "recorder_support/thread.h"

namespace trevalon {
namespace {

namespace log = recorder_support::log;
constexpr const char* kTarget = "trevalon";

// Zero until the first stop signal, then that signal's number for good: watch stores it once and
// later signals leave it alone.
std::atomic<int> g_signal{0};

// Read by the signal thread, which may still run while the program's statics go.
struct Wake {
    // Guards call, and stays held while watch runs it. So a call that itself used set_stop_wake
    // would deadlock, and set_stop_wake returns only once a running call has ended.
    std::mutex mutex;
    std::function<void()> call;
};

Wake& wake() {
    static Wake* w = new Wake();  // lives until the process ends
    return *w;
}

sigset_t stop_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

const char* signal_name(int sig) {
    switch (sig) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
    }
    return "?";
}

void write_stderr(std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Has a thread to itself and never returns, even when the read fails. The first signal asks for a
// stop, the second only warns, and from the third on a quick repeat ends the process.
[[noreturn]] void watch(int fd) {
    int received = 0;
    recorder_support::Instant previous{};
    for (;;) {
        signalfd_siginfo info{};
        ssize_t n = ::read(fd, &info, sizeof info);
        if (n < 0 && errno == EINTR) continue;
        if (n != static_cast<ssize_t>(sizeof info)) {
            log::warn(kTarget, "lecture des signaux impossible : ils sont ignorés");
            for (;;) ::pause();
        }
        const int sig = static_cast<int>(info.ssi_signo);
        const auto now = recorder_support::now();
        ++received;
        // The window is counted from the previous signal, not the first. SIGINT three times in
        // quick succession exits with 128 + 2 = 130; a third that comes after the window only
        // warns, and restarts it.
        if (received >= 3 && now - previous <= kRepeatedSignalWindow) {
            write_stderr("arrêt immédiat : signal répété\n");
            ::_exit(128 + sig);
        }
        previous = now;
        if (received > 1) {
            log::warn(kTarget, "arrêt déjà en cours ; un nouveau signal dans les 5 s l'écourte",
                      {{"signal", signal_name(sig)}});
            continue;
        }
        // Stored before the wake, so the woken code already finds the signal through
        // stop_signal().
        g_signal.store(sig);
        log::info(kTarget, "arrêt demandé", {{"signal", signal_name(sig)}});
        std::lock_guard lock(wake().mutex);
        if (wake().call) wake().call();
    }
}

}  // namespace

void install_stop_signals() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Threads inherit the mask of the one that starts them, so this must run before the others
        // are started: a thread with these signals unblocked could take one by its default action,
        // which ends the process.
        const sigset_t set = stop_set();
        ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
        const int fd = ::signalfd(-1, &set, SFD_CLOEXEC);
        std::string failure = fd < 0 ? std::strerror(errno) : "";
        if (fd >= 0) {
            auto thread = recorder_support::spawn_named("signals", [fd] { watch(fd); });
            if (thread.ok()) {
                // watch never returns, so nothing could ever join this thread.
                thread->detach();
                return;
            }
            failure = thread.error();
            ::close(fd);
        }
        // The signals keep their default action: better than reaching no one.
        ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        log::warn(kTarget, "les signaux d'arrêt ne sont pas surveillés", {{"error", failure}});
    });
}

int stop_signal() {
    return g_signal.load();
}

// A signal received earlier is not replayed to a call set later; stop_signal() still tells of it.
void set_stop_wake(std::function<void()> call) {
    std::lock_guard lock(wake().mutex);
    wake().call = std::move(call);
}

int success_exit_status() {
    const int sig = stop_signal();
    return sig == 0 ? 0 : 128 + sig;
}

}  // namespace trevalon
