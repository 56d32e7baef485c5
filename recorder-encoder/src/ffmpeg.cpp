// One-time FFmpeg set-up.
#include "ffmpeg.h"

#include "recorder_encoder/ffmpeg_log.h"

namespace recorder_encoder {

void init_ffmpeg() {
    route_ffmpeg_log();
}

}  // namespace recorder_encoder
