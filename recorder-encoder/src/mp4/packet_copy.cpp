// Packet-by-packet copy between two MP4 files.
#include "mp4/packet_copy.h"

#include "mp4/output_file.h"

namespace recorder_encoder {
namespace {

using recorder_support::err;
using recorder_support::ok_unit;

}  // namespace

// Copies media between containers without decoding: open the input, mirror its streams in the
// output, then move the packets across. The output must have no streams before copy_streams,
// because copy_packets uses one index for both sides. Its header must be written in between, as
// that can change the time bases the packets are converted to.
recorder_support::Result<InputContextPtr, EncoderError> open_input(
    const std::filesystem::path& path) {
    AVFormatContext* raw = nullptr;
    int rc = avformat_open_input(&raw, output_url(path).c_str(), nullptr, nullptr);
    if (rc < 0) return err(EncoderError::ffmpeg(rc));
    return InputContextPtr(raw);
}

recorder_support::Status<EncoderError> copy_streams(const AVFormatContext* in,
                                                    AVFormatContext* out) {
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        AVStream* stream = avformat_new_stream(out, nullptr);
        if (!stream) return err(EncoderError::ffmpeg(AVERROR_UNKNOWN));
        int rc = avcodec_parameters_copy(stream->codecpar, in->streams[i]->codecpar);
        if (rc < 0) return err(EncoderError::ffmpeg(rc));
        stream->time_base = in->streams[i]->time_base;
        // MP4 does not store an AAC frame's length: the encoder's was 1024, as ever for AAC-LC.
        if (stream->codecpar->codec_id == AV_CODEC_ID_AAC && stream->codecpar->frame_size == 0)
            stream->codecpar->frame_size = 1024;
    }
    return ok_unit();
}

int output_error(const AVFormatContext* out, int rc) {
    // An error already in `rc` wins; `pb` is null until the output's file is opened.
    if (rc >= 0 && out->pb && out->pb->error < 0) return out->pb->error;
    return rc;
}

recorder_support::Status<EncoderError> copy_packets(AVFormatContext* in, AVFormatContext* out) {
    PacketPtr packet(av_packet_alloc());
    if (!packet) return err(EncoderError::ffmpeg(AVERROR(ENOMEM)));
    for (;;) {
        int rc = av_read_frame(in, packet.get());
        // Packets may still wait in the interleaving queue here; the caller's trailer writes them
        // out.
        if (rc == AVERROR_EOF) return ok_unit();
        if (rc < 0) return err(EncoderError::ffmpeg(rc));
        const int index = packet->stream_index;
        // From 1/1000 to 1/48000, for example, a timestamp of 20 becomes 960.
        av_packet_rescale_ts(packet.get(), in->streams[index]->time_base,
                             out->streams[index]->time_base);
        // The byte position belonged to the input file; -1 marks it unknown.
        packet->pos = -1;
        // The call takes over the packet's data and leaves it blank, so the next read can reuse it
        // without an unref.
        rc = output_error(out, av_interleaved_write_frame(out, packet.get()));
        if (rc < 0) return err(EncoderError::ffmpeg(rc));
    }
}

}  // namespace recorder_encoder
