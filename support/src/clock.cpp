#include "recorder_support/clock.h"

#include <time.h>

namespace recorder_support {

std::uint64_t filetime_now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Before 1970 the count stays below the Unix epoch's; tv_sec is negative then.
    __int128 ticks = static_cast<__int128>(ts.tv_sec) * 10'000'000 + ts.tv_nsec / 100 +
                     static_cast<__int128>(kFiletimeUnixEpoch);
    return ticks < 0 ? 0 : static_cast<std::uint64_t>(ticks);
}

std::uint64_t unix_ms_from_filetime(std::uint64_t filetime) {
    if (filetime < kFiletimeUnixEpoch) return 0;
    return (filetime - kFiletimeUnixEpoch) / 10'000;
}

std::uint64_t unix_ms_now() {
    return unix_ms_from_filetime(filetime_now());
}

}  // namespace recorder_support
