// Opening and finishing an index-first MP4.
#include "mp4/index_first_at_end.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "mp4/output_file.h"
#include "mp4/packet_copy.h"

namespace recorder_encoder {

using recorder_support::err;

// Opening builds a muxer context with the copied streams, attaches the file and writes the header;
// finishing writes the trailer, closes the file and syncs it. The caller writes its packets
// between the two calls. Each step runs only if the one before succeeded, and the first error code
// is the one returned.
recorder_support::Result<OutputContextPtr, EncoderError> open_index_first_mp4(
    const std::filesystem::path& path, const AVFormatContext* streams_of) {
    const std::string url = output_url(path);
    AVFormatContext* raw = nullptr;
    int rc = avformat_alloc_output_context2(&raw, nullptr, "mp4", url.c_str());
    if (rc < 0 || !raw) return err(EncoderError::ffmpeg(rc < 0 ? rc : AVERROR_UNKNOWN));
    OutputContextPtr out(raw);
    if (auto copied = copy_streams(streams_of, out.get()); !copied)
        return err(std::move(copied).error());
    Dictionary io_options;
    io_options.set("truncate", "0");  // the file was just made empty
    rc = avio_open2(&out->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, io_options.out());
    if (rc < 0) return err(EncoderError::ffmpeg(rc));
    Dictionary options;
    options.set("movflags", "+faststart");
    // Written when the buffer fills: nothing reads the file before it is finished.
    options.set("flush_packets", "0");
    // A failed write can stay in the I/O context while the call itself reports success, so
    // output_error checks both.
    rc = output_error(out.get(), avformat_write_header(out.get(), options.out()));
    if (rc < 0) return err(EncoderError::ffmpeg(rc));
    return out;
}

recorder_support::Status<EncoderError> finish_index_first_mp4(AVFormatContext* out, int fd) {
    int rc = output_error(out, av_write_trailer(out));
    if (rc >= 0) rc = avio_closep(&out->pb);
    // Closing flushes FFmpeg's last buffered bytes, so a sync before it would miss them.
    if (rc >= 0 && ::fsync(fd) != 0) rc = AVERROR(errno);
    if (rc < 0) return err(EncoderError::ffmpeg(rc));
    return recorder_support::ok_unit();
}

}  // namespace recorder_encoder
