// What crosses the border of capture: pictures, sources, audio blocks, the shared live-audio
// records, the frame-sink interface, errors and loss counters.
#pragma once

#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "recorder_support/channel.h"
#include "recorder_support/clock.h"

namespace recorder_capture {

enum class PixelFormat : std::uint8_t { Rgba = 0, Bgra = 1 };

// The read-only bytes of one picture, shared by every frame that shows it. They live in a
// buffer of its own or in memory of an owner (a pooled buffer, the shared-memory segment the
// X server grabbed into), which nobody writes again while this buffer is held.
class PixelBuffer {
  public:
    explicit PixelBuffer(std::vector<std::uint8_t> bytes)
        : own_(std::move(bytes)), data_(own_.data()), size_(own_.size()) {}
    PixelBuffer(const std::uint8_t* data, std::size_t size, std::shared_ptr<const void> owner)
        : data_(data), size_(size), owner_(std::move(owner)) {}
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::uint8_t operator[](std::size_t i) const { return data_[i]; }

  private:
    std::vector<std::uint8_t> own_;
    const std::uint8_t* data_;
    std::size_t size_;
    std::shared_ptr<const void> owner_;
};

using SharedPixels = std::shared_ptr<const PixelBuffer>;

// A buffer of its own holding these bytes.
inline SharedPixels make_pixels(std::vector<std::uint8_t> bytes) {
    return std::make_shared<const PixelBuffer>(std::move(bytes));
}

// One paced picture. The buffer is shared and never written once a frame refers to it. The
// fourth byte of a Bgra pixel from the stream capture is whatever the X server left there:
// the encoder ignores it and the preview shows the picture opaque.
struct VideoFrame {
    std::chrono::nanoseconds elapsed{0};  // since the capture's start instant
    SharedPixels data;
    std::uint64_t stride = 0;  // bytes from one row to the next, at least width * 4
    std::uint64_t index = 0;   // pacing slot counted from the start instant
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelFormat format = PixelFormat::Bgra;
};

struct CaptureSource {
    enum class Kind : std::uint8_t { Monitor = 0, Window = 1 };
    Kind kind = Kind::Monitor;
    std::uint32_t id = 0;  // low 32 bits of the monitor or window handle

    static CaptureSource monitor(std::uint32_t id) { return {Kind::Monitor, id}; }
    static CaptureSource window(std::uint32_t id) { return {Kind::Window, id}; }
    bool operator==(const CaptureSource&) const = default;
};

// Monitor(65537), Window(132456).
std::string debug_text(const CaptureSource& source);

enum class AudioSourceKind : std::uint8_t { Microphone = 0, System = 1 };
std::string debug_text(AudioSourceKind kind);

// The text identifier of an audio endpoint: "{host}:{device}".
struct AudioDeviceId {
    std::string text;
    bool operator==(const AudioDeviceId&) const = default;
};
// AudioDeviceId("pulse:game.monitor")
std::string debug_text(const AudioDeviceId& id);

// One block of mixed sound: interleaved stereo floats within [-1, 1] at 48 kHz.
struct AudioBlock {
    std::vector<float> samples;
    std::uint64_t first_frame = 0;  // in 48 kHz frames since the audio start
    std::uint32_t sample_rate = 48000;
    std::uint16_t channels = 2;
};

// A 32-bit float kept as its bit pattern in an atomic word: lock-free whole-word reads.
class AtomicF32 {
  public:
    explicit AtomicF32(float v = 0.0f) : bits_(std::bit_cast<std::uint32_t>(v)) {}
    float load() const { return std::bit_cast<float>(bits_.load(std::memory_order_relaxed)); }
    void store(float v) { bits_.store(std::bit_cast<std::uint32_t>(v), std::memory_order_relaxed); }

  private:
    std::atomic<std::uint32_t> bits_;
};

// Gain and mute per source (index: AudioSourceKind); written by the engine, read each pass.
struct AudioControls {
    struct Entry {
        AtomicF32 gain{1.0f};
        std::atomic<bool> muted{false};
    };
    Entry entries[2];

    Entry& operator[](AudioSourceKind k) { return entries[static_cast<int>(k)]; }
    const Entry& operator[](AudioSourceKind k) const { return entries[static_cast<int>(k)]; }
    // The factor a pass applies: 0 when muted, else the gain.
    float factor(AudioSourceKind k) const {
        const auto& e = (*this)[k];
        return e.muted.load(std::memory_order_relaxed) ? 0.0f : e.gain.load();
    }
};

// Peak and RMS per source, written by the audio thread, read by the level meters.
struct AudioLevels {
    struct Entry {
        AtomicF32 peak{0.0f};
        AtomicF32 rms{0.0f};
    };
    Entry entries[2];

    Entry& operator[](AudioSourceKind k) { return entries[static_cast<int>(k)]; }
    const Entry& operator[](AudioSourceKind k) const { return entries[static_cast<int>(k)]; }
    void zero() {
        for (auto& e : entries) {
            e.peak.store(0.0f);
            e.rms.store(0.0f);
        }
    }
};

// A picture consumer; a refused frame counts as dropped.
class FrameSink {
  public:
    virtual ~FrameSink() = default;
    virtual bool push(const VideoFrame& frame) = 0;
};

using FrameSinks = std::vector<std::unique_ptr<FrameSink>>;

// The encoder's video channel holds at most this many frames.
inline constexpr std::size_t kEncoderVideoChannelFrames = 8;
// The encoder's audio channel is bounded by the sound it holds, not by its block count:
// 30 s of 48 kHz stereo (11 MB), far more than any stall of the encoder.
inline constexpr std::size_t kEncoderAudioChannelFrames = 30 * 48000;
inline std::size_t audio_block_frames(const AudioBlock& block) {
    return block.samples.size() / 2;
}

// Offers frames to the encoder's bounded video channel without waiting.
class EncoderFrameSink final : public FrameSink {
  public:
    explicit EncoderFrameSink(recorder_support::Sender<VideoFrame> tx) : tx_(std::move(tx)) {}
    bool push(const VideoFrame& frame) override {
        return tx_.try_send(frame) == recorder_support::TrySend::Sent;
    }

  private:
    recorder_support::Sender<VideoFrame> tx_;
};

struct CaptureError {
    struct Screen {
        std::string text;
    };
    struct Stream {
        std::string text;
    };
    struct SourceNotFound {
        CaptureSource source;
    };
    struct AudioDeviceNotFound {
        std::string id;
    };
    struct Audio {
        std::string text;
    };
    struct Resampler {
        std::string text;
    };
    struct ThreadDied {};
    struct TooManyFailures {
        std::uint32_t count;
        std::string last;
    };
    // The connection to the display was lost: the capture ends at once, nothing more to show.
    struct DisplayLost {
        std::string display;
    };

    std::variant<Screen, Stream, SourceNotFound, AudioDeviceNotFound, Audio, Resampler, ThreadDied,
                 TooManyFailures, DisplayLost>
        kind;

    // The French display text.
    std::string message() const;
    template <class K>
    bool is() const {
        return std::holds_alternative<K>(kind);
    }
};

struct VideoStats {
    std::uint64_t captured = 0;
    std::uint64_t duplicated = 0;
    std::uint64_t dropped = 0;
    std::uint64_t failures = 0;
    bool operator==(const VideoStats&) const = default;
};
// VideoStats { captured: 1, duplicated: 2, dropped: 3, failures: 4 }
std::string debug_text(const VideoStats& stats);

struct AudioStats {
    std::uint64_t frames_out = 0;
    std::uint64_t underruns = 0;
    std::uint64_t trimmed_frames = 0;
    std::uint64_t dropped_blocks = 0;
    bool operator==(const AudioStats&) const = default;
};
std::string debug_text(const AudioStats& stats);

class VideoStartGate;

struct VideoCaptureConfig {
    CaptureSource source;
    recorder_support::Instant start;
    // When set, `start` is not used: the start instant comes through the gate, after set-up.
    std::shared_ptr<VideoStartGate> start_gate;
    std::uint32_t max_width = 1920;
    std::uint32_t max_height = 1080;
    std::uint32_t fps = 30;
    bool preview_only = false;  // no take reads the pictures
};

struct AudioCaptureConfig {
    std::optional<recorder_support::Sender<AudioBlock>> blocks;  // absent: meters only
    std::optional<AudioDeviceId> microphone;
    std::optional<AudioDeviceId> system;
    std::shared_ptr<AudioControls> controls;
    std::shared_ptr<AudioLevels> levels;
};

}  // namespace recorder_capture
