// The start gate of a prepared video capture.
#include "recorder_capture/video_start_gate.h"

#include <chrono>

namespace recorder_capture {

namespace {
// How often a waiting thread looks at its stop flag.
constexpr std::chrono::milliseconds kStopCheck{10};
}  // namespace

void VideoStartGate::open(recorder_support::Instant start) {
    {
        std::lock_guard lock(mutex_);
        if (start_) return;
        start_ = start;
    }
    opened_.notify_all();
}

std::optional<recorder_support::Instant> VideoStartGate::wait(const std::atomic<bool>& stop) const {
    std::unique_lock lock(mutex_);
    while (!start_) {
        if (stop.load()) return std::nullopt;
        opened_.wait_for(lock, kStopCheck);
    }
    return start_;
}

}  // namespace recorder_capture
