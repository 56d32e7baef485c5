// The AAC side of a recording: 48 kHz stereo blocks are gathered in a FIFO and cut into
// whole codec frames, timed by their position since the capture's start instant.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ffmpeg.h"
#include "muxer.h"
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
    // silence for the missing frames, so later sound stays at its time.
    recorder_support::Status<EncoderError> push(Muxer& muxer,
                                                const recorder_capture::AudioBlock& block);

    // Drains the encoder; a last partial codec frame is not encoded.
    recorder_support::Status<EncoderError> finish(Muxer& muxer);

    std::uint64_t frames_sent() const { return sent_; }

  private:
    AudioPath() = default;
    recorder_support::Status<EncoderError> encode_chunk(Muxer& muxer);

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
