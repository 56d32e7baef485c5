// The AAC side of a recording: 48 kHz stereo blocks are gathered in a FIFO and cut into
// whole codec frames, timed by their position since the capture's start instant.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ffmpeg.h"
#include "mp4/muxer.h"
#include "recorder_capture/records.h"
#include "recorder_encoder/error.h"
#include "recorder_support/result.h"

namespace recorder_encoder {

inline constexpr int kAudioRate = 48000;

class AudioPath {
  public:
    // The AAC encoder and its stream; AacEncoderMissing when the build has none.
    static recorder_support::Result<AudioPath, EncoderError> open(Muxer& muxer,
                                                                  std::uint32_t audio_kbps,
                                                                  bool global_header);

    // Appends one block; a block that starts later than the audio so far is preceded by
    // silence for the missing frames, so later sound stays at its time. Nothing at or past
    // `end` (a position, when the take's end is known) is kept. Sound at or past `ready` is
    // kept but not encoded yet, up to a second of it: the take's end, told later, may still
    // come before it.
    recorder_support::Status<EncoderError> push(Muxer& muxer,
                                                const recorder_capture::AudioBlock& block,
                                                std::optional<std::uint64_t> end = std::nullopt,
                                                std::optional<std::uint64_t> ready = std::nullopt);

    // Encodes the whole codec frames queued that end by `ready` (all of them without it).
    recorder_support::Status<EncoderError> encode_ready(Muxer& muxer,
                                                        std::optional<std::uint64_t> ready);

    // Brings the sound to `end` when given (cut, or padded with silence), encodes the last
    // partial codec frame as a short one and drains the encoder.
    recorder_support::Status<EncoderError> finish(Muxer& muxer,
                                                  std::optional<std::uint64_t> end = std::nullopt);

    std::uint64_t frames_sent() const { return sent_; }

  private:
    AudioPath() = default;
    recorder_support::Status<EncoderError> encode_frames(Muxer& muxer, int frames);
    std::uint64_t queued_frames() const { return (fifo_.size() - fifo_start_) / 2; }
    // Keeps the queue from reaching past the position `end`.
    void cut_at(std::uint64_t end);

    CodecContextPtr context_;
    int stream_index_ = -1;
    int chunk_ = 1024;            // audio frames per codec frame
    std::vector<float> fifo_;     // interleaved stereo
    std::size_t fifo_start_ = 0;  // values already encoded at the front
    std::uint64_t next_pts_ = 0;  // position of the FIFO's first frame
    bool started_ = false;
    std::uint64_t sent_ = 0;
};

}  // namespace recorder_encoder
