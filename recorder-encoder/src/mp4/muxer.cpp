// The MP4 output: open, streams, header, packet writing, trailer.
#include "mp4/muxer.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "mp4/output_file.h"
#include "mp4/recording_file.h"
#include "mp4/rewrite_at_end.h"
#include "mp4/whole_boxes.h"
#include "recorder_support/log.h"

namespace recorder_encoder {
namespace {

namespace log = recorder_support::log;
using recorder_support::err;

constexpr auto kSyncInterval = std::chrono::seconds(2);
constexpr std::int64_t kFragmentUs = 1'000'000;
// A stream still without a packet this long after another's first is not coming (a device
// that gave nothing): the index goes out without it.
constexpr std::int64_t kAloneBeforeIndexUs = 10'000'000;

std::optional<std::int64_t> timestamp(std::int64_t t) {
    return t == AV_NOPTS_VALUE ? std::nullopt : std::optional<std::int64_t>(t);
}

// The first failure of the file: a write FFmpeg kept in its I/O context, or a sync.
int file_error(const Muxer& muxer) {
    if (muxer.output->pb && muxer.output->pb->error < 0) return muxer.output->pb->error;
    return muxer.sync ? muxer.sync->error() : 0;
}

}  // namespace

recorder_support::Result<Muxer, EncoderError> open_output(const std::filesystem::path& path) {
    AVFormatContext* raw = nullptr;
    int rc = avformat_alloc_output_context2(&raw, nullptr, nullptr, output_url(path).c_str());
    if (rc < 0 || !raw) return err(EncoderError::ffmpeg(rc < 0 ? rc : AVERROR_UNKNOWN));
    Muxer muxer;
    muxer.output.reset(raw);
    muxer.packet.reset(av_packet_alloc());
    muxer.path = path;
    if (!muxer.packet) return err(EncoderError::ffmpeg(AVERROR(ENOMEM)));

    auto file = open_recording_file(path);
    if (!file) return err(std::move(file).error());
    muxer.fd = file->fd;
    muxer.named = file->named;
    // A descriptor of its own for the header's lengths, which are rewritten in place.
    const int header_fd = ::fcntl(file->fd, F_DUPFD_CLOEXEC, 0);
    muxer.sync = std::make_unique<FileSync>(file->fd, kSyncInterval);
    if (header_fd < 0) return err(EncoderError::ffmpeg(AVERROR(errno)));
    muxer.lengths = std::make_unique<HeaderLengths>(header_fd);
    // FFmpeg writes through the descriptor, whatever comes to the name meanwhile. The file is
    // new or empty; never let the file protocol truncate it.
    Dictionary options;
    options.set("truncate", "0");
    rc = avio_open2(&muxer.output->pb, output_url(descriptor_path(file->fd)).c_str(),
                    AVIO_FLAG_WRITE, nullptr, options.out());
    if (rc < 0) return err(EncoderError::ffmpeg(rc));
    return muxer;
}

recorder_support::Result<int, EncoderError> add_stream(Muxer& muxer, const AVCodecContext* codec,
                                                       AVRational time_base) {
    AVStream* stream = avformat_new_stream(muxer.output.get(), codec->codec);
    if (!stream) return err(EncoderError::ffmpeg(AVERROR_UNKNOWN));
    int rc = avcodec_parameters_from_context(stream->codecpar, codec);
    if (rc < 0) return err(EncoderError::ffmpeg(rc));
    stream->time_base = time_base;
    return stream->index;
}

recorder_support::Status<EncoderError> write_header(Muxer& muxer) {
    muxer.twin = PlainTwin::open(muxer.path, muxer.output.get());
    Dictionary options;
    // Fragments are cut here, every second of media rather than on key frames (these come
    // every five seconds), so that the header's lengths can follow each one. The first one's
    // samples go in the index itself, where readers apply the edit lists as in an ordinary
    // MP4 (the audio's priming skipped); later fragments follow it.
    options.set("movflags", "+default_base_moof+frag_custom");
    options.set("use_editlist", "1");
    // Each fragment goes to the system as soon as it is cut, not when the buffer fills.
    options.set("flush_packets", "1");
    int rc = avformat_write_header(muxer.output.get(), options.out());
    if (rc < 0) return err(EncoderError::ffmpeg(rc));
    muxer.spans.assign(muxer.output->nb_streams, {});
    for (auto& span : muxer.spans) span.next_cut_us = kFragmentUs;
    return recorder_support::ok_unit();
}

recorder_support::Status<EncoderError> write_packets(Muxer& muxer, AVCodecContext* codec,
                                                     int stream_index, AVRational source_tb) {
    AVFormatContext* out = muxer.output.get();
    AVPacket* pkt = muxer.packet.get();
    for (;;) {
        // The muxer may change a stream's time base while writing the header: read it now.
        AVRational dest_tb =
            stream_index >= 0 && static_cast<unsigned>(stream_index) < out->nb_streams
                ? out->streams[stream_index]->time_base
                : source_tb;
        int rc = avcodec_receive_packet(codec, pkt);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return recorder_support::ok_unit();
        if (rc < 0) return err(EncoderError::ffmpeg(rc));

        auto fixed = muxer.timestamps.fix(stream_index, timestamp(pkt->pts), timestamp(pkt->dts));
        pkt->pts = fixed.pts.value_or(AV_NOPTS_VALUE);
        pkt->dts = fixed.dts.value_or(AV_NOPTS_VALUE);
        if (fixed.first_warning)
            log::warn("recorder_encoder::worker", "timestamps non monotones corrigés avant le mux",
                      {{"stream_index", stream_index}});
        // A picture lasts one slot. Encoders leave the length unset, and the MP4's edit list
        // then ends where the last picture begins: players drop it.
        if (pkt->duration <= 0 && codec->codec_type == AVMEDIA_TYPE_VIDEO &&
            codec->framerate.num > 0 && codec->framerate.den > 0)
            pkt->duration = av_rescale_q(1, av_inv_q(codec->framerate), source_tb);
        pkt->stream_index = stream_index;
        av_packet_rescale_ts(pkt, source_tb, dest_tb);
        if (pkt->size == 0 && pkt->side_data_elems == 0) {
            av_packet_unref(pkt);
            return err(EncoderError::ffmpeg(AVERROR_INVALIDDATA));
        }
        if (auto written = write_packet(muxer, pkt); !written) return written;
    }
}

namespace {

// How far each stream has reached the file. While the take runs, the interleaving holds a
// stream's packets back until every other stream has one as late: a stream counts only up to
// the others' latest packet. At the end everything is out.
std::vector<HeaderLengths::TrackLength> track_lengths(const Muxer& muxer, bool all_out) {
    std::vector<HeaderLengths::TrackLength> out;
    for (std::size_t i = 0; i < muxer.spans.size(); ++i) {
        const auto& span = muxer.spans[i];
        const AVRational tb = muxer.output->streams[i]->time_base;
        std::int64_t end = span.end;
        for (std::size_t j = 0; j < muxer.spans.size() && !all_out; ++j) {
            const auto& other = muxer.spans[j];
            if (j == i) continue;
            const std::int64_t reached =
                other.last == AV_NOPTS_VALUE
                    ? span.first
                    : av_rescale_q(other.last, muxer.output->streams[j]->time_base, tb);
            end = std::min(end, reached);
        }
        const auto ticks = span.first == AV_NOPTS_VALUE ? 0 : end - span.first;
        const auto shown_past = std::max<std::int64_t>(span.shown_end - span.end, 0);
        out.push_back({static_cast<std::uint64_t>(std::max<std::int64_t>(ticks, 0)), tb,
                       static_cast<std::uint64_t>(shown_past)});
    }
    return out;
}

int update_lengths(Muxer& muxer, bool all_out) {
    if (!muxer.lengths || !muxer.output->pb) return 0;
    avio_flush(muxer.output->pb);
    int rc = file_error(muxer);
    return rc < 0 ? rc : muxer.lengths->update(track_lengths(muxer, all_out));
}

// The index can go out once every stream has handed the muxer a packet that ends past 0,
// where its edit list begins: the sound's priming, or the pictures held back for B-frames,
// come before it, and an index showing nothing of a stream would have readers skip its edit.
bool ready_for_index(const Muxer& muxer) {
    bool all = true;
    std::int64_t alone_us = 0;
    for (std::size_t i = 0; i < muxer.spans.size(); ++i) {
        const auto& span = muxer.spans[i];
        if (span.first == AV_NOPTS_VALUE || span.end <= 0) all = false;
        if (span.first == AV_NOPTS_VALUE) continue;
        alone_us = std::max(
            alone_us, av_rescale_q(span.last - span.first, muxer.output->streams[i]->time_base,
                                   AVRational{1, 1'000'000}));
    }
    return all || alone_us >= kAloneBeforeIndexUs;
}

// The file's name, once it holds what plays.
int give_name(Muxer& muxer) {
    if (muxer.named) return 0;
    int rc = name_recording_file(muxer.fd, muxer.path);
    if (rc == 0) muxer.named = true;
    return rc;
}

// The first fragment, with the index ahead of it. The interleaving holds a stream's packets
// back until the other has one as late; the index is written from the muxer's samples, so
// everything waiting goes in first: each stream's start is then in the index, with the edit
// list that skips the sound's priming and puts the first picture at 0.
recorder_support::Status<EncoderError> write_index(Muxer& muxer) {
    int rc = av_interleaved_write_frame(muxer.output.get(), nullptr);
    if (rc >= 0) rc = av_write_frame(muxer.output.get(), nullptr);
    if (rc >= 0) rc = update_lengths(muxer, true);
    if (rc >= 0) rc = give_name(muxer);
    if (rc < 0) return err(EncoderError::ffmpeg(rc));
    muxer.index_written = true;
    return recorder_support::ok_unit();
}

}  // namespace

recorder_support::Status<EncoderError> write_packet(Muxer& muxer, AVPacket* packet) {
    AVFormatContext* out = muxer.output.get();
    if (muxer.twin) {
        const AVRational time_base = out->streams[packet->stream_index]->time_base;
        if (int rc = muxer.twin->write(packet, time_base); rc < 0) {
            log::warn("recorder_encoder::muxer", "copie ordinaire de la prise abandonnée",
                      {{"out", muxer.path.string()}, {"reason", ffmpeg_error_text(rc)}});
            // Its room goes back to the recording at once.
            muxer.twin.reset();
        }
    }
    const AVRational time_base = out->streams[packet->stream_index]->time_base;
    // Each stream cuts a fragment once it has gone a second past its last cut, as the muxer's
    // own fragment length would: a stream that runs behind still reaches the file.
    bool cut = false;
    if (packet->dts != AV_NOPTS_VALUE &&
        static_cast<std::size_t>(packet->stream_index) < muxer.spans.size()) {
        auto& span = muxer.spans[packet->stream_index];
        if (span.first == AV_NOPTS_VALUE) span.first = packet->dts;
        span.last = packet->dts;
        const std::int64_t length = std::max<std::int64_t>(packet->duration, 0);
        span.end = std::max(span.end, packet->dts + length);
        if (packet->pts != AV_NOPTS_VALUE)
            span.shown_end = std::max(span.shown_end, packet->pts + length);
        const auto at = av_rescale_q(packet->dts, time_base, AVRational{1, 1'000'000});
        if (at >= span.next_cut_us) {
            span.next_cut_us = at + kFragmentUs;
            cut = true;
        }
    }
    int rc = av_interleaved_write_frame(out, packet);
    if (rc == 0) rc = file_error(muxer);
    if (rc != 0) return err(EncoderError::ffmpeg(rc));
    if (!muxer.index_written)
        return ready_for_index(muxer) ? write_index(muxer) : recorder_support::ok_unit();
    return cut ? cut_fragment(muxer) : recorder_support::ok_unit();
}

recorder_support::Status<EncoderError> cut_fragment(Muxer& muxer) {
    // What the interleaving has let through; the rest waits for the other stream.
    int rc = av_write_frame(muxer.output.get(), nullptr);
    if (rc >= 0) rc = update_lengths(muxer, false);
    if (rc < 0) return err(EncoderError::ffmpeg(rc));
    return recorder_support::ok_unit();
}

recorder_support::Status<EncoderError> write_trailer(Muxer& muxer) {
    int rc = av_write_trailer(muxer.output.get());
    if (rc >= 0) rc = file_error(muxer);
    // The fragmented file stays the recording when the index-first copy cannot be made.
    if (rc >= 0) rc = update_lengths(muxer, true);
    if (rc < 0) return err(EncoderError::ffmpeg(rc));
    rc = avio_closep(&muxer.output->pb);
    if (rc >= 0 && muxer.sync) rc = muxer.sync->finish();
    // A take shorter than its first fragment has its index only now.
    if (rc >= 0) rc = give_name(muxer);
    if (rc < 0) return err(EncoderError::ffmpeg(rc));
    muxer.index_written = true;
    return recorder_support::ok_unit();
}

void end_after_failure(Muxer& muxer) {
    if (muxer.output->pb) avio_closep(&muxer.output->pb);
    if (muxer.sync) muxer.sync->finish();
    if (!muxer.named) return;
    auto cut = cut_torn_tail(muxer.path);
    if (!cut) {
        log::warn("recorder_encoder::muxer", "fin du fichier non vérifiée après l'échec",
                  {{"out", muxer.path.string()}, {"reason", cut.error().message()}});
    } else if (*cut > 0) {
        log::warn("recorder_encoder::muxer", "fin incomplète du fichier retirée",
                  {{"out", muxer.path.string()}, {"bytes", *cut}});
    }
}

recorder_support::Status<EncoderError> put_index_first(Muxer& muxer) {
    if (auto twin = std::move(muxer.twin)) {
        auto replaced = twin->replace(muxer.path);
        if (replaced) return replaced;
        log::warn("recorder_encoder::muxer", "copie ordinaire de la prise abandonnée",
                  {{"out", muxer.path.string()}, {"reason", replaced.error().message()}});
    }
    return rewrite_index_first(muxer.path);
}

}  // namespace recorder_encoder
