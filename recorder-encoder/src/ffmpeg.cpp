// One-time FFmpeg set-up.
#include "ffmpeg.h"

#include <mutex>

namespace recorder_encoder {

void init_ffmpeg() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_WARNING); });
}

}  // namespace recorder_encoder
