// Opening one candidate video encoder with its two attempts, logging and collecting
// every failure on the way.
#pragma once

#include <optional>
#include <string>

#include "ffmpeg.h"
#include "recorder_encoder/video_options.h"

namespace recorder_encoder {

struct OpenedVideoEncoder {
    std::string name;
    const AVCodec* codec = nullptr;
    CodecContextPtr context;
    AVPixelFormat pixel_format = AV_PIX_FMT_YUV420P;  // YUV420P or NV12
};

// Nothing when the name is absent from this build (silently) or when both attempts fail
// (each failure logged and appended to setup.failures).
std::optional<OpenedVideoEncoder> open_video_encoder(const std::string& name, EncoderSetup& setup);

}  // namespace recorder_encoder
