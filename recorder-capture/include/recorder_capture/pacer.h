// The frame clock of the video thread: slot numbers come from the clock, not from pictures,
// so a late or missing picture never shifts the recording's timeline.
#pragma once

#include <chrono>
#include <cstdint>

#include "recorder_support/clock.h"

namespace recorder_capture {

// Returns once the monotonic clock has reached `deadline`: one absolute sleep on that clock,
// with a small timer slack, rather than yielding in a loop near the end.
void sleep_until(recorder_support::Instant deadline);

class Pacer {
  public:
    struct Tick {
        std::uint64_t slot;     // the slot of this tick
        std::uint64_t skipped;  // slots passed over since the previous tick
    };

    // `fps` must be at least 1.
    Pacer(recorder_support::Instant start, std::uint32_t fps);

    // Waits for the next slot not yet handed out.
    Tick tick();

    std::chrono::nanoseconds interval() const { return interval_; }
    // start + interval * slot.
    recorder_support::Instant slot_start(std::uint64_t slot) const;
    recorder_support::Instant start() const { return start_; }

    // The slot that `elapsed` falls in, never below `next`; pure, for tick().
    static std::uint64_t slot_at(std::chrono::nanoseconds elapsed,
                                 std::chrono::nanoseconds interval, std::uint64_t next);

  private:
    std::uint64_t n_ = 0;
    recorder_support::Instant start_;
    std::chrono::nanoseconds interval_;
};

// now - start, or zero when now is before start.
std::chrono::nanoseconds elapsed_since(recorder_support::Instant start,
                                       recorder_support::Instant now);

}  // namespace recorder_capture
