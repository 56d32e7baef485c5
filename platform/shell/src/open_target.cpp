// Starts the opener with posix_spawnp and waits a short while for its exit status; a thread
// reaps it in every case, so no opener is ever left as a zombie.
#include "platform/shell/open_target.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "recorder_support/env.h"
#include "recorder_support/log.h"
#include "recorder_support/thread.h"

// Starts the opener as a child process and hands its pid to a detached reaper thread, while the
// calling thread waits up to the grace period for the result. Both sides share one OpenerExit
// through a shared_ptr, so it lives until the later of them is done with it. Its mutex settles who
// reports a failure: the caller when the exit comes in time, the reaper's log line otherwise. If
// the reaper thread cannot be started, the caller waits for the child itself.
extern char** environ;

namespace platform::shell {
namespace {

constexpr std::string_view kLogTarget = "platform::shell";

using recorder_support::err;

// The opener must not inherit our sockets, our standard input or our ignored SIGPIPE.
class SpawnSettings {
  public:
    SpawnSettings() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
        // Descriptors 1 and 2 stay open, so the opener's output goes where ours does; everything
        // from 3 up is closed, even descriptors opened without O_CLOEXEC.
        posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
        posix_spawnattr_init(&attr_);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigmask(&attr_, &none);
        posix_spawnattr_setsigdefault(&attr_, &defaults);
        // Without these flags the mask and the default set above are ignored. A blocked or ignored
        // signal survives exec, so the child would start with ours.
        posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnSettings() {
        posix_spawnattr_destroy(&attr_);
        posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attr() const { return &attr_; }

  private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
};

// The exit status as the reaper saw it; absent while the opener runs.
struct OpenerExit {
    std::mutex mutex;
    std::condition_variable cv;
    // Kept apart from `status`, which can still be empty once the reaper has finished.
    bool done = false;
    std::optional<int> status;  // absent when waitpid itself failed
    bool caller_gone = false;   // the caller stopped waiting: late failures are only logged
};

// Takes the raw waitpid status, not an exit code; nullopt means exit code 0 and nothing else.
std::optional<std::string> failure_text(const std::string& program, int status) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
    if (WIFEXITED(status))
        return fmt::format("{} a échoué (code {})", program, WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return fmt::format("{} interrompu (signal {})", program, WTERMSIG(status));
    return fmt::format("{} a échoué", program);
}

std::optional<int> wait_for_exit(pid_t pid) {
    int status = 0;
    for (;;) {
        if (waitpid(pid, &status, 0) == pid) return status;
        // A signal handler may interrupt the wait, which is then retried; any other error means no
        // status can be had.
        if (errno != EINTR) return std::nullopt;
    }
}

void reap(pid_t pid, std::string program, std::shared_ptr<OpenerExit> exit) {
    std::optional<int> status = wait_for_exit(pid);
    bool late;
    {
        std::lock_guard lock(exit->mutex);
        exit->done = true;
        exit->status = status;
        // Read under the same lock that sets `done`: either the caller sees `done`, or this sees
        // `caller_gone`, so a failure is never reported by both.
        late = exit->caller_gone;
    }
    exit->cv.notify_all();
    if (!late || !status) return;
    if (auto failure = failure_text(program, *status))
        recorder_support::log::warn(kLogTarget, "l'ouvreur a échoué après coup",
                                    {{"error", *failure}});
}

}  // namespace

std::string opener_program() {
    auto named = recorder_support::env_text(kOpenerVariable);
    if (named && !named->empty()) return *named;
    return kDefaultOpener;
}

recorder_support::Status<std::string> open_target(std::string_view target,
                                                  std::chrono::milliseconds grace) {
    std::string program = opener_program();
    std::string argument(target);
    // argv needs writable, NUL-terminated strings, which a string_view does not promise; both
    // strings must outlive the spawn call.
    std::vector<char*> argv{program.data(), argument.data(), nullptr};

    SpawnSettings settings;
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, program.c_str(), settings.actions(), settings.attr(), argv.data(),
                          environ);
    // posix_spawnp returns the error number itself instead of setting errno.
    if (rc == ENOENT) return err(fmt::format("{} introuvable", program));
    if (rc != 0)
        return err(fmt::format("impossible de lancer {} : {}", program, std::strerror(rc)));

    auto exit = std::make_shared<OpenerExit>();
    // Captured by value because the thread can outlive this call.
    auto reaper = recorder_support::spawn_named("shell-reaper",
                                                [pid, program, exit] { reap(pid, program, exit); });
    if (!reaper) {
        // No thread for the reaper: wait for the opener here, whatever it takes.
        recorder_support::log::warn(kLogTarget, "ouvreur attendu sans thread",
                                    {{"error", reaper.error()}});
        auto status = wait_for_exit(pid);
        if (!status) return recorder_support::ok_unit();
        if (auto failure = failure_text(program, *status)) return err(std::move(*failure));
        return recorder_support::ok_unit();
    }
    reaper->detach();

    std::unique_lock lock(exit->mutex);
    // The predicate also covers an exit that came before the wait began. With a grace of 1000 ms,
    // exit 3 after 50 ms is returned as an error at once, while the same exit after 3 s is only
    // logged.
    if (!exit->cv.wait_for(lock, grace, [&] { return exit->done; })) {
        exit->caller_gone = true;
        return recorder_support::ok_unit();
    }
    if (!exit->status) return recorder_support::ok_unit();
    if (auto failure = failure_text(program, *exit->status)) return err(std::move(*failure));
    return recorder_support::ok_unit();
}

}  // namespace platform::shell
