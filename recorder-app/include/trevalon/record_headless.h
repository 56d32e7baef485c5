// The local recording without a window: the default sources for N seconds, then one
// summary line on the standard output.
#pragma once

#include <cstdint>
#include <string>

#include "recorder_engine/messages.h"
#include "recorder_support/result.h"
#include "trevalon/app_error.h"

namespace trevalon {

// The largest duration whose stop instant and deadline can still be represented.
inline constexpr std::uint64_t kMaxRecordSeconds = 100ULL * 365 * 24 * 3600;

recorder_support::Status<AppError> record_headless(std::uint64_t seconds);

// "{path} · {encoder} · {w}x{h} · {frames} frames · {s:.1} s · {bytes} octets".
std::string summary_line(const recorder_engine::EngineEvent::RecordingFinished& finished);

}  // namespace trevalon
