// Debug text of EncoderStats, as logged when a recording ends.
#include <fmt/format.h>

#include "recorder_encoder/encoder.h"
#include "recorder_support/text.h"

namespace recorder_encoder {

std::string debug_text(const EncoderStats& s) {
    return fmt::format(
        "EncoderStats {{ video_encoder: {}, width: {}, height: {}, video_frames: {}, "
        "video_frames_reused: {}, audio_samples: {}, bytes_written: {}, "
        "video_frames_skipped: {} }}",
        recorder_support::debug_quoted(s.video_encoder), s.width, s.height, s.video_frames,
        s.video_frames_reused, s.audio_samples, s.bytes_written, s.video_frames_skipped);
}

}  // namespace recorder_encoder
