/*
 * Checks the conversion from FILETIME ticks to Unix milliseconds, then the current time against
 * the system clock.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "recorder_support/clock.h"

using namespace recorder_support;

TEST(Clock, FiletimeAndUnixMilliseconds) {
    EXPECT_EQ(unix_ms_from_filetime(kFiletimeUnixEpoch), 0u);
    EXPECT_EQ(unix_ms_from_filetime(kFiletimeUnixEpoch - 1), 0u);  // before 1970
    // A tick is 100 ns, so 12,345,678 of them are 1234.5678 ms, cut down to 1234.
    EXPECT_EQ(unix_ms_from_filetime(kFiletimeUnixEpoch + 12'345'678), 1234u);
    auto sys_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    auto ours = static_cast<long long>(unix_ms_now());
    EXPECT_LE(std::llabs(ours - sys_ms), 50);
}
