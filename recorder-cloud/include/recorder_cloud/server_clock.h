// The service's clock: choosing the best of six /time samples, converting local wall-clock
// times to service milliseconds and service milliseconds to local monotonic instants.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "recorder_support/clock.h"

namespace recorder_cloud {

inline constexpr int kClockSamples = 6;

// Local Unix ms just before the request, the service's nowMs, local Unix ms just after.
struct ClockSample {
    double t0 = 0;
    double server = 0;
    double t1 = 0;
};

struct ClockMeasure {
    double offset_ms = 0;  // service clock minus local wall clock
    double rtt_ms = 0;
};

// The sample with the smallest round trip (the earliest on ties); samples whose round trip
// is negative or not a number are skipped. Nothing when none is usable.
std::optional<ClockMeasure> choose_clock_sample(std::span<const ClockSample> samples);

// Unix milliseconds of a FILETIME count, with its fraction; 0 before 1970.
double unix_ms_of_filetime(std::uint64_t filetime);

// A local wall-clock time on the service clock (offset 0 while none was measured).
double to_server_ms(std::uint64_t filetime, std::optional<double> offset_ms);

// The local monotonic instant of a service time, read against the clocks now. A delta that
// is not a number or cannot be represented gives now.
recorder_support::Instant server_ms_to_instant(double offset_ms, double server_ms);

// The same against given readings of both clocks.
recorder_support::Instant server_ms_to_instant_at(double offset_ms, double server_ms,
                                                  double now_unix_ms,
                                                  recorder_support::Instant now);

}  // namespace recorder_cloud
