// Copying an MP4 into another one packet by packet, without decoding: its streams as they
// are, every packet with its own timestamps.
#pragma once

#include <filesystem>
#include <memory>

#include "ffmpeg.h"
#include "recorder_encoder/error.h"
#include "recorder_support/result.h"

namespace recorder_encoder {

struct InputContextClose {
    void operator()(AVFormatContext* ctx) const { avformat_close_input(&ctx); }
};
using InputContextPtr = std::unique_ptr<AVFormatContext, InputContextClose>;

recorder_support::Result<InputContextPtr, EncoderError> open_input(
    const std::filesystem::path& path);

// The input's streams, same parameters and time bases, added to the output.
recorder_support::Status<EncoderError> copy_streams(const AVFormatContext* in,
                                                    AVFormatContext* out);

// Every packet of the input into the output, whose header is written.
recorder_support::Status<EncoderError> copy_packets(AVFormatContext* in, AVFormatContext* out);

// `rc`, or the output's first failed write when `rc` says nothing went wrong.
int output_error(const AVFormatContext* out, int rc);

}  // namespace recorder_encoder
