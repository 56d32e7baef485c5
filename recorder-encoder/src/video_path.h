// The video side of a recording: each paced picture is converted (RGBA/BGRA to the
// encoder's YUV at the encoded size: libyuv when the size is already right, libswscale when
// it must also scale), stamped with its pacing index and encoded. A picture handed over again
// in the same buffer is re-sent without conversion.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ffmpeg.h"
#include "mp4/muxer.h"
#include "recorder_capture/records.h"
#include "recorder_encoder/encoder.h"
#include "recorder_encoder/error.h"
#include "recorder_support/result.h"
#include "video_encoder.h"

namespace recorder_encoder {

class VideoPath {
  public:
    // The encoder's picture at the encoded size, allocated once.
    static recorder_support::Result<VideoPath, EncoderError> create(OpenedVideoEncoder encoder,
                                                                    int stream_index,
                                                                    std::uint32_t fps);

    // Ignores frames whose index is not above the last one taken; slots skipped since the
    // last one get that one's picture again, until `fill_until`: the slots left then keep
    // that picture without being encoded (counted as skipped).
    recorder_support::Status<EncoderError> push(
        Muxer& muxer, const recorder_capture::VideoFrame& frame, EncoderStats& stats,
        std::optional<recorder_support::Instant> fill_until = std::nullopt);

    // True when `frame` would be sent again without conversion (the last buffer converted).
    bool repeats_last(const recorder_capture::VideoFrame& frame) const;

    // Takes the frame's slot without encoding it: the picture before lasts over it.
    void skip(const recorder_capture::VideoFrame& frame, EncoderStats& stats);

    // Slots up to the last picture taken (its index + 1).
    std::uint64_t slots_taken() const { return static_cast<std::uint64_t>(last_index_ + 1); }

    // The last picture again for every slot from slots_taken() up to `end`, so that the
    // stream lasts to the take's end when the last pictures never came.
    recorder_support::Status<EncoderError> fill_to(
        Muxer& muxer, std::uint64_t end, EncoderStats& stats,
        std::optional<recorder_support::Instant> until = std::nullopt);

    // Sends the end of stream and writes what the encoder still holds.
    recorder_support::Status<EncoderError> finish(Muxer& muxer);

    const std::string& encoder_name() const { return encoder_.name; }

  private:
    struct ScalerKey {
        std::uint32_t width;
        std::uint32_t height;
        recorder_capture::PixelFormat format;
        bool operator==(const ScalerKey&) const = default;
    };

    VideoPath() = default;
    recorder_support::Status<EncoderError> convert(const recorder_capture::VideoFrame& frame);
    // False when libyuv has no conversion for this picture (another size than the encoder's).
    bool convert_direct(const recorder_capture::VideoFrame& frame);
    recorder_support::Status<EncoderError> send_picture(Muxer& muxer, std::uint64_t index);

    OpenedVideoEncoder encoder_;
    FramePtr picture_;
    SwsPtr scaler_;                           // made for scaler_key_, when libyuv cannot do it
    std::optional<ScalerKey> converted_key_;  // of the picture now in picture_
    ScalerKey scaler_key_{};
    recorder_capture::SharedPixels last_buffer_;
    int stream_index_ = -1;
    AVRational time_base_{1, 30};
    std::int64_t last_index_ = -1;
};

}  // namespace recorder_encoder
