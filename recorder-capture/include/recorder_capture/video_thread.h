// The body of "capture-video": backend choice and first picture, then one frame per pacing
// slot to every sink, with the loss counters and the 90-failure rule.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "recorder_capture/capture_worker.h"
#include "recorder_capture/picture.h"
#include "recorder_capture/records.h"
#include "recorder_support/result.h"

namespace recorder_capture {

// The value of TREVALON_CAPTURE that forces polling, and the word that ends the fallback
// warning.
inline constexpr const char* kPollingWord = "poll";
inline constexpr std::uint32_t kMaxConsecutiveFailures = 90;

// True only for exactly kPollingWord (case-sensitive, not trimmed).
bool polling_forced(const std::optional<std::string>& capture_variable);

// What the pacing loop reads after the first pass, given the start of the slot it fills: a
// new picture, nothing new, or an error.
using NextPicture = std::function<recorder_support::Result<std::optional<Picture>, CaptureError>(
    recorder_support::Instant slot_start)>;

// Paces `first` and then whatever `next` delivers until `stop`; ends early with
// TooManyFailures on the 90th consecutive failed read, and at once with a DisplayLost read.
recorder_support::Result<VideoStats, CaptureError> run_pacing_loop(const VideoCaptureConfig& config,
                                                                   FrameSinks& sinks,
                                                                   const std::atomic<bool>& stop,
                                                                   Picture first,
                                                                   const NextPicture& next);

recorder_support::Result<VideoStats, CaptureError> run_video_thread(
    const VideoCaptureConfig& config, FrameSinks sinks, const std::atomic<bool>& stop,
    ReadySender ready);

}  // namespace recorder_capture
