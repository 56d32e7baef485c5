// Picture conversion (libyuv or swscale) and video encoding by pacing index.
#include "video_path.h"

#include <libyuv/convert.h>
#include <libyuv/convert_from_argb.h>

namespace recorder_encoder {

using recorder_capture::PixelFormat;
using recorder_capture::VideoFrame;
using recorder_support::err;

// Turns captured frames into encoded packets, one picture per pacing slot. push fills the slots
// missed since last_index_, then either sends the picture it already holds again or converts the
// new buffer into it; send_picture stamps it with the slot and drains the encoder into the muxer.
// The single picture_ is shared by all of these: repeats and fills rely on it still holding the
// last conversion. skip gives a slot up without encoding, and finish comes last because it flushes
// the encoder.
recorder_support::Result<VideoPath, EncoderError> VideoPath::create(OpenedVideoEncoder encoder,
                                                                    int stream_index,
                                                                    std::uint32_t fps) {
    VideoPath path;
    path.picture_.reset(av_frame_alloc());
    if (!path.picture_) return err(EncoderError::ffmpeg(AVERROR(ENOMEM)));
    path.picture_->format = encoder.pixel_format;
    path.picture_->width = encoder.context->width;
    path.picture_->height = encoder.context->height;
    int rc = av_frame_get_buffer(path.picture_.get(), 32);
    if (rc < 0) return err(EncoderError::ffmpeg(rc));
    path.encoder_ = std::move(encoder);
    path.stream_index_ = stream_index;
    path.time_base_ = AVRational{1, static_cast<int>(fps)};
    return path;
}

recorder_support::Status<EncoderError> VideoPath::push(
    Muxer& muxer, const VideoFrame& frame, EncoderStats& stats,
    std::optional<recorder_support::Instant> fill_until) {
    const auto index = static_cast<std::int64_t>(frame.index);
    // A late or duplicate index is dropped without error or count, which keeps the PTS strictly
    // rising.
    if (index <= last_index_) return recorder_support::ok_unit();
    // Slots whose picture never came (refused by a full channel) show the one before, so
    // that the take holds a picture for every slot.
    if (auto r = fill_to(muxer, frame.index, stats, fill_until); !r) return r;
    // Taken before the conversion, so a slot whose conversion or send fails is not tried again.
    last_index_ = index;

    if (repeats_last(frame)) {
        if (auto r = send_picture(muxer, frame.index); !r) return r;
        ++stats.video_frames_reused;
        ++stats.video_frames;
        return recorder_support::ok_unit();
    }
    if (auto r = convert(frame); !r) {
        // The picture may be partly overwritten, so with no key the next frame cannot pass for a
        // repeat of it.
        converted_key_.reset();
        return r;
    }
    converted_key_ = ScalerKey{frame.width, frame.height, frame.format};
    last_buffer_ = frame.data;
    if (auto r = send_picture(muxer, frame.index); !r) return r;
    ++stats.video_frames;
    return recorder_support::ok_unit();
}

bool VideoPath::repeats_last(const VideoFrame& frame) const {
    const ScalerKey key{frame.width, frame.height, frame.format};
    // Size and format count too, since the same bytes read at another width are another picture. A
    // frame without data is never a repeat and goes on to the size check in convert.
    return converted_key_ == key && frame.data && frame.data == last_buffer_;
}

void VideoPath::skip(const VideoFrame& frame, EncoderStats& stats) {
    const auto index = static_cast<std::int64_t>(frame.index);
    if (index <= last_index_) return;
    // The slot counts as taken, so a later fill_to starts after it instead of repeating a picture
    // there.
    last_index_ = index;
    ++stats.video_frames_skipped;
}

recorder_support::Status<EncoderError> VideoPath::convert(const VideoFrame& frame) {
    const std::uint64_t row = std::uint64_t{frame.width} * 4;
    // At least one row, so that rows - 1 below does not wrap round for a height of zero.
    const std::uint64_t rows = frame.height == 0 ? 1 : frame.height;
    const std::uint64_t size = frame.data ? frame.data->size() : 0;
    // The last row needs its pixels but not its padding: 100x10 with a stride of 512 needs 400 +
    // 512 * 9 = 5008 bytes, not 5120. The stride must also fit the int that libyuv and swscale
    // take.
    if (frame.stride < row || size < row + frame.stride * (rows - 1) ||
        frame.stride > static_cast<std::uint64_t>(INT32_MAX))
        return err(EncoderError{EncoderError::InvalidDimensions{frame.width, frame.height}});

    // The encoder may still hold a reference to the last picture sent; this then gives new buffers
    // instead of writing over a picture waiting to be encoded.
    int rc = av_frame_make_writable(picture_.get());
    if (rc < 0) return err(EncoderError::ffmpeg(rc));
    if (convert_direct(frame)) return recorder_support::ok_unit();

    const ScalerKey key{frame.width, frame.height, frame.format};
    // The scaler is kept from frame to frame and rebuilt only when the source size or format
    // changes.
    if (!scaler_ || !(scaler_key_ == key)) {
        const AVPixelFormat source =
            frame.format == PixelFormat::Rgba ? AV_PIX_FMT_RGBA : AV_PIX_FMT_BGRA;
        SwsContext* s = sws_getContext(
            static_cast<int>(frame.width), static_cast<int>(frame.height), source, picture_->width,
            picture_->height, encoder_.pixel_format, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!s) return err(EncoderError::ffmpeg(AVERROR_INVALIDDATA));
        scaler_.reset(s);
        scaler_key_ = key;
    }

    const std::uint8_t* planes[1] = {frame.data->data()};
    const int strides[1] = {static_cast<int>(frame.stride)};
    rc = sws_scale(scaler_.get(), planes, strides, 0, static_cast<int>(frame.height),
                   picture_->data, picture_->linesize);
    if (rc < 0) return err(EncoderError::ffmpeg(rc));
    return recorder_support::ok_unit();
}

// libyuv's names are for the 32-bit word: its "ARGB" is B, G, R, A in memory (our Bgra), its
// "ABGR" is R, G, B, A (our Rgba). Both write BT.601 limited range, as libswscale does here.
bool VideoPath::convert_direct(const VideoFrame& frame) {
    // These libyuv calls do not scale; another size is left to swscale in convert.
    if (static_cast<int>(frame.width) != picture_->width ||
        static_cast<int>(frame.height) != picture_->height)
        return false;
    const std::uint8_t* src = frame.data->data();
    const int stride = static_cast<int>(frame.stride);
    const int w = picture_->width;
    const int h = picture_->height;
    std::uint8_t* const* d = picture_->data;
    const int* ds = picture_->linesize;
    const bool bgra = frame.format == PixelFormat::Bgra;
    switch (encoder_.pixel_format) {
        case AV_PIX_FMT_YUV420P:
            // libyuv gives 0 on success; anything else becomes false, and convert then tries
            // swscale.
            return (bgra ? libyuv::ARGBToI420 : libyuv::ABGRToI420)(src, stride, d[0], ds[0], d[1],
                                                                    ds[1], d[2], ds[2], w, h) == 0;
        case AV_PIX_FMT_NV12:
            return (bgra ? libyuv::ARGBToNV12 : libyuv::ABGRToNV12)(src, stride, d[0], ds[0], d[1],
                                                                    ds[1], w, h) == 0;
        default:
            return false;
    }
}

recorder_support::Status<EncoderError> VideoPath::send_picture(Muxer& muxer, std::uint64_t index) {
    picture_->pts = static_cast<std::int64_t>(index);
    int rc = avcodec_send_frame(encoder_.context.get(), picture_.get());
    if (rc < 0) return err(EncoderError::ffmpeg(rc));
    // Emptied after each picture, because avcodec_send_frame answers EAGAIN while finished packets
    // wait unread.
    return write_packets(muxer, encoder_.context.get(), stream_index_, time_base_);
}

recorder_support::Status<EncoderError> VideoPath::fill_to(
    Muxer& muxer, std::uint64_t end, EncoderStats& stats,
    std::optional<recorder_support::Instant> until) {
    // Before the first picture there is nothing to repeat, so the slots ahead of it stay empty.
    // With slot 4 taken and an end of 8, slots 5, 6 and 7 are sent; `end` itself is left to the
    // caller.
    while (last_index_ >= 0 && slots_taken() < end) {
        if (until && recorder_support::now() >= *until) {
            // Past the deadline the remaining slots are counted as skipped and jumped at once. The
            // clock is read before each picture, so one encode may still run over.
            stats.video_frames_skipped += end - slots_taken();
            last_index_ = static_cast<std::int64_t>(end) - 1;
            break;
        }
        ++last_index_;
        if (auto r = send_picture(muxer, static_cast<std::uint64_t>(last_index_)); !r) return r;
        ++stats.video_frames_reused;
        ++stats.video_frames;
    }
    return recorder_support::ok_unit();
}

recorder_support::Status<EncoderError> VideoPath::finish(Muxer& muxer) {
    // A null frame starts the flush: the pictures the encoder held back come out through
    // write_packets, and it takes no new ones afterwards.
    int rc = avcodec_send_frame(encoder_.context.get(), nullptr);
    if (rc < 0) return err(EncoderError::ffmpeg(rc));
    return write_packets(muxer, encoder_.context.get(), stream_index_, time_base_);
}

}  // namespace recorder_encoder
