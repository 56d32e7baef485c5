// Sample choice and clock conversions of the service clock.
#include "recorder_cloud/server_clock.h"

#include <chrono>
#include <cmath>
#include <limits>

namespace recorder_cloud {

using recorder_support::Instant;

// Estimates how far the service clock is from the local one and converts between the two. The
// sample with the shortest round trip wins, the earlier one on a tie, and its offset is then what
// the conversions take. No usable sample gives no offset.
std::optional<ClockMeasure> choose_clock_sample(std::span<const ClockSample> samples) {
    std::optional<ClockMeasure> best;
    for (const ClockSample& s : samples) {
        double rtt = s.t1 - s.t0;
        if (!(rtt >= 0)) continue;  // also skips NaN
        if (best && !(rtt < best->rtt_ms)) continue;
        // Assumes the service read its clock halfway through the trip: t0 = 1000, t1 = 1100 and
        // server = 5050 give an offset of 4000 with a round trip of 100.
        best = ClockMeasure{s.server - (s.t0 + s.t1) * 0.5, rtt};
    }
    return best;
}

// Times before the Unix epoch give 0, which also keeps the unsigned subtraction from wrapping.
double unix_ms_of_filetime(std::uint64_t filetime) {
    if (filetime < recorder_support::kFiletimeUnixEpoch) return 0;
    std::uint64_t ticks = filetime - recorder_support::kFiletimeUnixEpoch;
    std::uint64_t seconds = ticks / 10'000'000;
    std::uint64_t nanos = (ticks % 10'000'000) * 100;
    return (static_cast<double>(seconds) + static_cast<double>(nanos) / 1e9) * 1000.0;
}

double to_server_ms(std::uint64_t filetime, std::optional<double> offset_ms) {
    return unix_ms_of_filetime(filetime) + offset_ms.value_or(0.0);
}

Instant server_ms_to_instant_at(double offset_ms, double server_ms, double now_unix_ms,
                                Instant now) {
    using Nanos = std::chrono::nanoseconds;
    // With offset 4000, local time 6000 and server time 10500 the result lies 500 ms after `now`.
    double delta_ns = (server_ms - (now_unix_ms + offset_ms)) * 1e6;
    // Leave room on both sides so that the sum below cannot overflow.
    constexpr double kLimit = static_cast<double>(std::numeric_limits<Nanos::rep>::max()) / 2;
    if (!std::isfinite(delta_ns) || std::fabs(delta_ns) >= kLimit) return now;
    Nanos delta(static_cast<Nanos::rep>(std::llround(delta_ns)));
    auto since_origin = std::chrono::duration_cast<Nanos>(now.time_since_epoch());
    if (delta.count() >= 0) {
        if (since_origin > Nanos::max() - delta) return now;
        return now + delta;
    }
    // A result before the clock's origin falls back to `now`.
    if (since_origin < -delta) return now;
    return now + delta;
}

Instant server_ms_to_instant(double offset_ms, double server_ms) {
    return server_ms_to_instant_at(offset_ms, server_ms,
                                   unix_ms_of_filetime(recorder_support::filetime_now()),
                                   recorder_support::now());
}

}  // namespace recorder_cloud
