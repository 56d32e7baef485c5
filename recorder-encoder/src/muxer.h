// The MP4 output: context and file, streams, header, the packet writer shared by video
// and audio, and the trailer.
#pragma once

#include <filesystem>

#include "ffmpeg.h"
#include "recorder_encoder/error.h"
#include "recorder_encoder/timestamps.h"
#include "recorder_support/result.h"

namespace recorder_encoder {

struct Muxer {
    OutputContextPtr output;
    PacketPtr packet;  // reused for every write
    MonotonicTimestamps timestamps;

    bool wants_global_header() const { return (output->oformat->flags & AVFMT_GLOBALHEADER) != 0; }
};

// The output context (format from the file name) with its file opened for writing, the
// file being new or empty.
recorder_support::Result<Muxer, EncoderError> open_output(const std::filesystem::path& path);

// A stream for an opened encoder, with its parameters and time base; gives its index.
recorder_support::Result<int, EncoderError> add_stream(Muxer& muxer, const AVCodecContext* codec,
                                                       AVRational time_base);

// The header, with the index moved to the front of the file at the end ("+faststart").
recorder_support::Status<EncoderError> write_header(Muxer& muxer);

// Moves every packet the encoder has ready into the file. Only "needs more input" and
// "end of stream" end it normally; any other encoder error is returned.
recorder_support::Status<EncoderError> write_packets(Muxer& muxer, AVCodecContext* codec,
                                                     int stream_index, AVRational source_tb);

// The trailer, then the file is closed (its last bytes flushed).
recorder_support::Status<EncoderError> write_trailer(Muxer& muxer);

}  // namespace recorder_encoder
