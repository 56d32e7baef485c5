// Clocks: steady instants for deadlines, FILETIME counts for wall-clock instants on the wire.
#pragma once

#include <chrono>
#include <cstdint>

namespace recorder_support {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

inline Instant now() {
    return std::chrono::steady_clock::now();
}

// 100 ns ticks between 1601-01-01 and 1970-01-01 (UTC).
inline constexpr std::uint64_t kFiletimeUnixEpoch = 116444736000000000ULL;

// Wall-clock now as 100 ns ticks since 1601-01-01 UTC, from CLOCK_REALTIME.
std::uint64_t filetime_now();

// Unix milliseconds of a FILETIME; instants before 1970 give 0.
std::uint64_t unix_ms_from_filetime(std::uint64_t filetime);

// Wall-clock now as Unix milliseconds (0 before 1970).
std::uint64_t unix_ms_now();

}  // namespace recorder_support
