// AAC encoding of the mixed audio blocks: FIFO, gap filling, codec frames.
#include "audio_path.h"

#include <algorithm>

namespace recorder_encoder {

using recorder_support::err;

// Adds the AAC stream to the muxer's output and opens the encoder for it; any failing step returns
// its error, and the half-built path frees its codec context.
recorder_support::Result<AudioPath, EncoderError> AudioPath::open(Muxer& muxer,
                                                                  std::uint32_t audio_kbps,
                                                                  bool global_header) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) return err(EncoderError{EncoderError::AacEncoderMissing{}});
    // The stream belongs to the muxer's output; the path keeps only its index, which it passes
    // along with the packets.
    AVStream* stream = avformat_new_stream(muxer.output.get(), nullptr);
    if (!stream) return err(EncoderError::ffmpeg(AVERROR_UNKNOWN));

    AudioPath path;
    path.context_.reset(avcodec_alloc_context3(codec));
    AVCodecContext* ctx = path.context_.get();
    if (!ctx) return err(EncoderError::ffmpeg(AVERROR(ENOMEM)));
    ctx->sample_rate = kAudioRate;
    ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    av_channel_layout_copy(&ctx->ch_layout, &stereo);
    ctx->bit_rate = static_cast<std::int64_t>(audio_kbps) * 1000;
    ctx->time_base = AVRational{1, kAudioRate};
    // Must be set before avcodec_open2, which then puts the codec's setup data in the context's
    // extradata; the parameters are copied after opening so that the stream receives it.
    if (global_header) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int rc = avcodec_open2(ctx, codec, nullptr);
    if (rc < 0) return err(EncoderError::ffmpeg(rc));
    rc = avcodec_parameters_from_context(stream->codecpar, ctx);
    if (rc < 0) return err(EncoderError::ffmpeg(rc));
    stream->time_base = AVRational{1, kAudioRate};

    path.stream_index_ = stream->index;
    path.chunk_ = ctx->frame_size > 1024 ? ctx->frame_size : 1024;
    path.fifo_.reserve(static_cast<std::size_t>(path.chunk_) * 4);
    return path;
}

recorder_support::Status<EncoderError> AudioPath::push(Muxer& muxer,
                                                       const recorder_capture::AudioBlock& block,
                                                       std::optional<std::uint64_t> end,
                                                       std::optional<std::uint64_t> ready) {
    if (!started_) {
        started_ = true;
        // The first block sets the position as it stands: sound starting at 4800 gets timestamps
        // from 4800, with no silence put before it.
        next_pts_ = block.first_frame;
    } else {
        // With next_pts_ at 1024 and 476 frames queued, 1500 is expected; a block starting at 2000
        // is preceded by 500 silent frames, which are 1000 interleaved values.
        const std::uint64_t expected = next_pts_ + queued_frames();
        // Lost blocks leave a hole: fill it so that what follows keeps its time.
        if (block.first_frame > expected)
            fifo_.resize(fifo_.size() + 2 * (block.first_frame - expected), 0.0f);
    }
    fifo_.insert(fifo_.end(), block.samples.begin(), block.samples.end());
    // The cut comes before encoding, since frames already sent to the encoder cannot be taken
    // back.
    if (end) cut_at(*end);
    return encode_ready(muxer, ready);
}

recorder_support::Status<EncoderError> AudioPath::encode_ready(Muxer& muxer,
                                                               std::optional<std::uint64_t> ready) {
    if (!started_) return recorder_support::ok_unit();
    // Pictures that stall must not keep the sound off the disk: a second at most waits.
    const std::uint64_t queued_end = next_pts_ + queued_frames();
    // With ready at 40000 and sound queued up to 100000, ready moves to 52000. The test also keeps
    // the unsigned subtraction from wrapping.
    if (ready && queued_end > *ready + kAudioRate) ready = queued_end - kAudioRate;
    const auto chunk = static_cast<std::uint64_t>(chunk_);
    // A chunk ending exactly at ready goes out. With ready at 3000, the chunk 1024 to 2048 is
    // encoded, while 2048 to 3072 stays queued.
    while (queued_frames() >= chunk && (!ready || next_pts_ + chunk <= *ready)) {
        if (auto r = encode_frames(muxer, chunk_); !r) return r;
    }
    // Keep the FIFO one growing buffer: drop the encoded front only when it dominates.
    if (fifo_start_ > 0 && fifo_start_ >= fifo_.size() - fifo_start_) {
        // No more values are moved down than are dropped, which bounds the copying; fifo_start_ is
        // an index into the vector, so it has to return to 0 with it.
        fifo_.erase(fifo_.begin(), fifo_.begin() + static_cast<std::ptrdiff_t>(fifo_start_));
        fifo_start_ = 0;
    }
    return recorder_support::ok_unit();
}

void AudioPath::cut_at(std::uint64_t end) {
    // An end at or before next_pts_ empties the queue without wrapping below zero. With next_pts_
    // at 2048 and an end of 2500, 452 frames stay, or 904 values after fifo_start_.
    const std::uint64_t keep = end > next_pts_ ? end - next_pts_ : 0;
    if (queued_frames() > keep) fifo_.resize(fifo_start_ + 2 * keep);
}

// The caller must have at least `frames` frames queued. The queue and the counters advance only
// once the packets are written, so an error leaves them as they were.
recorder_support::Status<EncoderError> AudioPath::encode_frames(Muxer& muxer, int frames) {
    FramePtr frame(av_frame_alloc());
    if (!frame) return err(EncoderError::ffmpeg(AVERROR(ENOMEM)));
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->nb_samples = frames;
    frame->sample_rate = kAudioRate;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    av_channel_layout_copy(&frame->ch_layout, &stereo);
    int rc = av_frame_get_buffer(frame.get(), 0);
    if (rc < 0) return err(EncoderError::ffmpeg(rc));

    // The encoder takes planar floats, one plane per channel, so the interleaved pairs are split.
    auto* left = reinterpret_cast<float*>(frame->data[0]);
    auto* right = reinterpret_cast<float*>(frame->data[1]);
    const float* src = fifo_.data() + fifo_start_;
    for (int i = 0; i < frames; ++i) {
        left[i] = src[2 * i];
        right[i] = src[2 * i + 1];
    }
    // The time base is 1/48000, so the position in frames is the timestamp itself.
    frame->pts = static_cast<std::int64_t>(next_pts_);
    rc = avcodec_send_frame(context_.get(), frame.get());
    if (rc < 0) return err(EncoderError::ffmpeg(rc));
    if (auto r = write_packets(muxer, context_.get(), stream_index_, AVRational{1, kAudioRate}); !r)
        return r;
    fifo_start_ += 2 * static_cast<std::size_t>(frames);
    next_pts_ += static_cast<std::uint64_t>(frames);
    sent_ += static_cast<std::uint64_t>(frames);
    return recorder_support::ok_unit();
}

recorder_support::Status<EncoderError> AudioPath::finish(Muxer& muxer,
                                                         std::optional<std::uint64_t> end) {
    if (end) {
        // A take whose sound never came still has its length of silence.
        if (!started_) {
            started_ = true;
            // Starting from 0 makes the padding below cover the whole take.
            next_pts_ = 0;
        }
        cut_at(*end);
        const std::uint64_t reached = next_pts_ + queued_frames();
        // Sound that reaches 90000 with an end of 96000 gets 6000 silent frames, or 12000 values.
        if (reached < *end) fifo_.resize(fifo_.size() + 2 * (*end - reached), 0.0f);
    }
    // The encoder pads the last, short frame with silence and gives it its own length.
    while (queued_frames() > 0) {
        // No ready limit applies here: 2500 queued frames go out as 1024, 1024 and 452 when the
        // chunk is 1024.
        const int frames = static_cast<int>(
            std::min<std::uint64_t>(queued_frames(), static_cast<std::uint64_t>(chunk_)));
        if (auto r = encode_frames(muxer, frames); !r) return r;
    }
    // A null frame puts the encoder in draining mode, after which it accepts no more sound: finish
    // has to be the last call that encodes.
    int rc = avcodec_send_frame(context_.get(), nullptr);
    if (rc < 0) return err(EncoderError::ffmpeg(rc));
    return write_packets(muxer, context_.get(), stream_index_, AVRational{1, kAudioRate});
}

}  // namespace recorder_encoder
