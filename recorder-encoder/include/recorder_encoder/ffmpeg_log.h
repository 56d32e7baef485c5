// FFmpeg's own messages (the log of libavcodec, libavformat, libswscale, ...) as records of the
// log facade under the target "ffmpeg": one format on stderr, and in the ring and the reports.
#pragma once

#include <optional>
#include <string_view>

#include "recorder_support/log.h"

namespace recorder_encoder {

inline constexpr std::string_view kFfmpegLogTarget = "ffmpeg";

// The facade's level for an FFmpeg level (AV_LOG_*), one step down: FFmpeg's errors are most
// often a hardware encoder that the choice then falls back from, its info is chatter below
// the default filter. Nothing for AV_LOG_QUIET.
std::optional<recorder_support::log::Level> ffmpeg_level(int av_level);

// Installs the routing once per process (later calls do nothing). FFmpeg may log from any
// thread; its pieces of a line are put together per thread before the record is written.
void route_ffmpeg_log();

// While one lives on a thread, what FFmpeg says from that thread at warning or error level
// is an expected miss (a hardware encoder that cannot open on this machine): it goes to the
// log at debug level. Scopes nest.
class ExpectedFfmpegMisses {
  public:
    ExpectedFfmpegMisses();
    ExpectedFfmpegMisses(const ExpectedFfmpegMisses&) = delete;
    ExpectedFfmpegMisses& operator=(const ExpectedFfmpegMisses&) = delete;
    ~ExpectedFfmpegMisses();
};

}  // namespace recorder_encoder
