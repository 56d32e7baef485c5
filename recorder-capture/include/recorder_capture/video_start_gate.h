// The start instant of a video capture set up ahead of it: the caller gives it once, the
// video thread waits for it between its first picture and its first pacing slot.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "recorder_support/clock.h"

namespace recorder_capture {

class VideoStartGate {
  public:
    // Only the first call counts.
    void open(recorder_support::Instant start);
    // The start instant once given; nothing if `stop` was set before.
    std::optional<recorder_support::Instant> wait(const std::atomic<bool>& stop) const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable opened_;
    std::optional<recorder_support::Instant> start_;
};

}  // namespace recorder_capture
