// Starting the "encoder" thread and the handle the engine keeps.
#include "recorder_encoder/encoder.h"

#include <algorithm>

#include "ffmpeg.h"
#include "mp4/output_file.h"
#include "worker.h"

namespace recorder_encoder {

using recorder_capture::AudioBlock;
using recorder_capture::VideoFrame;

// Runs the encoder on a thread of its own and gives the engine a handle to feed it, end the take
// and wait for it. spawn_encoder makes one channel for pictures and one for sound, keeps the
// sending ends in the handle and moves the receiving ends, the configuration and the status sender
// into the thread. Both sides also share one atomic take length, which end_take_after writes.
EncoderConfig encoder_config_for(const recording_config::RecordingConfig& c,
                                 std::filesystem::path path,
                                 std::optional<recorder_support::Instant> start) {
    return EncoderConfig{std::move(path), c.fps,   c.max_width,       c.max_height, c.video_kbps,
                         c.audio_kbps,    c.codec, c.audio_enabled(), c.preset,     start};
}

EncoderHandle& EncoderHandle::operator=(EncoderHandle&& other) noexcept {
    if (this != &other) {
        // The thread held so far is detached, not joined, so assigning a new handle never waits
        // for the old encoder.
        if (thread_.joinable()) thread_.detach();
        frames = std::move(other.frames);
        audio = std::move(other.audio);
        thread_ = std::move(other.thread_);
        take_length_ = std::move(other.take_length_);
    }
    return *this;
}

EncoderHandle::~EncoderHandle() {
    // Dropping the handle does not wait either; a caller that needs the encoder to have finished
    // calls join() first.
    if (thread_.joinable()) thread_.detach();
}

void EncoderHandle::join() {
    if (thread_.joinable()) thread_.join();
}

void EncoderHandle::end_take_after(std::chrono::nanoseconds length) {
    // Clamped because -1 is the starting value: -5 ns is stored as 0. After a move from this
    // handle the pointer is null and the call does nothing.
    if (take_length_) take_length_->store(std::max<std::int64_t>(length.count(), 0));
}

recorder_support::Result<EncoderHandle, EncoderError> spawn_encoder(
    EncoderConfig config, recorder_support::Sender<EncoderEvent> status) {
    init_ffmpeg();
    // Taken before the thread exists, so its start-up counts in the time measured from here.
    const auto spawned = recorder_support::now();
    auto [frames_tx, frames_rx] =
        recorder_support::bounded_channel<VideoFrame>(recorder_capture::kEncoderVideoChannelFrames);
    auto [audio_tx, audio_rx] = recorder_support::weighed_channel<AudioBlock>(
        recorder_capture::kEncoderAudioChannelFrames, recorder_capture::audio_block_frames);

    EncoderHandle handle;
    handle.frames = std::move(frames_tx);
    if (config.audio_enabled)
        handle.audio = std::move(audio_tx);
    else
        audio_tx.reset();  // closed from the start

    handle.take_length_ = std::make_shared<std::atomic<std::int64_t>>(-1);

    // Copied because config is moved into the body, while the failure branch still needs the path.
    const auto path = config.path;
    auto body = [config = std::move(config), frames_rx = std::move(frames_rx),
                 audio_rx = std::move(audio_rx), status = std::move(status), spawned,
                 take_length = handle.take_length_]() mutable {
        run_encoder(
            std::move(config),
            EncoderInputs{std::move(frames_rx), std::move(audio_rx), std::move(take_length)},
            std::move(status), spawned);
    };
    auto thread = recorder_support::spawn_named(
        "encoder", [shared = std::make_shared<decltype(body)>(std::move(body))] { (*shared)(); });
    if (!thread) {
        remove_unused_output_file(path);
        return recorder_support::err(EncoderError{EncoderError::Thread{thread.error()}});
    }
    handle.thread_ = std::move(thread).value();
    return handle;
}

}  // namespace recorder_encoder
