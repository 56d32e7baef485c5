// An ordinary MP4 whose index the muxer puts ahead of the media once it is finished
// ("+faststart"): the one form a finished recording takes, whichever way it is made.
#pragma once

#include <filesystem>

#include "ffmpeg.h"
#include "recorder_encoder/error.h"
#include "recorder_support/result.h"

namespace recorder_encoder {

// The output on the new, empty file at `path`, with the streams of `streams_of`, its header
// written. The muxer opens `path` again at the end to put the index first.
recorder_support::Result<OutputContextPtr, EncoderError> open_index_first_mp4(
    const std::filesystem::path& path, const AVFormatContext* streams_of);

// The trailer (index first), the file closed, then synced through `fd`.
recorder_support::Status<EncoderError> finish_index_first_mp4(AVFormatContext* out, int fd);

}  // namespace recorder_encoder
