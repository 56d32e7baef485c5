// Frame pacing: deadlines at start + interval * n, slots derived from the clock.
#include "recorder_capture/pacer.h"

#include <sys/prctl.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace recorder_capture {

using std::chrono::nanoseconds;

namespace {
// Linux wakes a sleeper within its timer slack (50 us by default) of the deadline; 10 us keeps
// slots on time without the CPU of a yield loop.
constexpr unsigned long kTimerSlackNs = 10'000;
}  // namespace

void sleep_until(recorder_support::Instant deadline) {
    thread_local bool slack_set = false;
    if (!slack_set) {
        prctl(PR_SET_TIMERSLACK, kTimerSlackNs, 0, 0, 0);
        slack_set = true;
    }
    // steady_clock is CLOCK_MONOTONIC.
    const auto since_epoch =
        std::chrono::duration_cast<nanoseconds>(deadline.time_since_epoch()).count();
    timespec at{};
    at.tv_sec = static_cast<time_t>(since_epoch / 1'000'000'000);
    at.tv_nsec = static_cast<long>(since_epoch % 1'000'000'000);
    while (recorder_support::now() < deadline) {
        int rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
        if (rc != 0 && rc != EINTR) std::this_thread::sleep_until(deadline);
    }
}

nanoseconds elapsed_since(recorder_support::Instant start, recorder_support::Instant now) {
    if (now <= start) return nanoseconds{0};
    return std::chrono::duration_cast<nanoseconds>(now - start);
}

Pacer::Pacer(recorder_support::Instant start, std::uint32_t fps)
    : start_(start), interval_(nanoseconds{1'000'000'000 / (fps == 0 ? 1 : fps)}) {
    if (fps == 0) {
        std::fputs("fps doit être > 0\n", stderr);
        std::abort();
    }
}

std::uint64_t Pacer::slot_at(nanoseconds elapsed, nanoseconds interval, std::uint64_t next) {
    auto e = static_cast<unsigned __int128>(elapsed.count() < 0 ? 0 : elapsed.count());
    auto slot = static_cast<std::uint64_t>(e / static_cast<unsigned __int128>(interval.count()));
    return slot < next ? next : slot;
}

recorder_support::Instant Pacer::slot_start(std::uint64_t slot) const {
    auto offset = static_cast<unsigned __int128>(interval_.count()) * slot;
    return start_ + nanoseconds{static_cast<std::int64_t>(offset)};
}

Pacer::Tick Pacer::tick() {
    sleep_until(slot_start(n_));
    auto slot = slot_at(elapsed_since(start_, recorder_support::now()), interval_, n_);
    Tick t{slot, slot - n_};
    n_ = slot + 1;
    return t;
}

}  // namespace recorder_capture
