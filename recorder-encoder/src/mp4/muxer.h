// The MP4 output: context and file, streams, header, the packet writer shared by video
// and audio, and the trailer. While the take runs the file is written in fragments of a
// second, each handed to the system at once, with the header's lengths brought up to it, and
// synced to disk every few seconds, so that a crash, a kill or a power cut leaves a file that
// plays up to its last seconds and says how long it is. The file takes the recording's name
// with its first fragment, whose index holds every stream's start.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "ffmpeg.h"
#include "mp4/file_sync.h"
#include "mp4/header_lengths.h"
#include "mp4/plain_twin_during_take.h"
#include "recorder_encoder/error.h"
#include "recorder_encoder/timestamps.h"
#include "recorder_support/result.h"

namespace recorder_encoder {

struct Muxer {
    OutputContextPtr output;
    PacketPtr packet;  // reused for every write
    MonotonicTimestamps timestamps;
    std::unique_ptr<FileSync> sync;
    std::filesystem::path path;
    int fd = -1;                      // the recording's own descriptor, owned by `sync`
    bool named = false;               // the file is at `path`
    bool index_written = false;       // the movie header with the first fragment is in the file
    std::unique_ptr<PlainTwin> twin;  // none when it could not be made or was dropped
    std::unique_ptr<HeaderLengths> lengths;
    // What each stream has handed to the muxer, in its time base: the first decoding time
    // and the end of the latest sample.
    struct Span {
        std::int64_t first = AV_NOPTS_VALUE;
        std::int64_t last = AV_NOPTS_VALUE;  // decoding time of the latest packet
        std::int64_t end = 0;
        std::int64_t shown_end = 0;  // the latest presentation time plus its length
        // Media time (µs) from which this stream's next packet cuts a fragment.
        std::int64_t next_cut_us = 0;
    };
    std::vector<Span> spans;

    bool wants_global_header() const { return (output->oformat->flags & AVFMT_GLOBALHEADER) != 0; }
};

// The output context (format from the file name) with its file opened for writing: the name
// free or holding an empty file, which is given back until the file has its index.
recorder_support::Result<Muxer, EncoderError> open_output(const std::filesystem::path& path);

// A stream for an opened encoder, with its parameters and time base; gives its index.
recorder_support::Result<int, EncoderError> add_stream(Muxer& muxer, const AVCodecContext* codec,
                                                       AVRational time_base);

// The header of a fragmented file; the index goes out with the first fragment, holding its
// samples, once every stream has its first packet in the muxer, so that the edit lists are
// those of an ordinary MP4. The plain copy beside it is opened first, with the same streams.
recorder_support::Status<EncoderError> write_header(Muxer& muxer);

// Moves every packet the encoder has ready into the file. Only "needs more input" and
// "end of stream" end it normally; any other encoder error is returned, and so is the first
// write or sync of the file that fails (a full disk).
recorder_support::Status<EncoderError> write_packets(Muxer& muxer, AVCodecContext* codec,
                                                     int stream_index, AVRational source_tb);

// One packet, with its stream index and timestamps in its stream's time base, into the file
// and its plain copy. A copy that fails is dropped (logged); the file's own failure is returned.
recorder_support::Status<EncoderError> write_packet(Muxer& muxer, AVPacket* packet);

// Ends the fragment now: every packet the interleaving has let through goes to the file, and
// the header's lengths are brought up to it.
recorder_support::Status<EncoderError> cut_fragment(Muxer& muxer);

// The trailer (the last fragment), then the file is synced to disk, closed and named.
recorder_support::Status<EncoderError> write_trailer(Muxer& muxer);

// After a write or a sync of the file has failed: the file is closed (FFmpeg writes nothing
// more once a write has failed) and cut back to whole boxes, so that every reader opens what
// the disk took. Failing to cut is logged: the file stays as it is. A file that never got its
// index holds nothing that plays, and never gets a name.
void end_after_failure(Muxer& muxer);

// After the trailer: the recording becomes an ordinary MP4 with its index first, from the
// plain copy when there is one, else by rewriting the fragmented file. When that fails the
// fragmented recording stays as it was.
recorder_support::Status<EncoderError> put_index_first(Muxer& muxer);

}  // namespace recorder_encoder
