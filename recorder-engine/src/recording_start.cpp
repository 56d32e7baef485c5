// Starting captures (for the preview, or feeding the encoder), the scheduled start, and the
// turn from Idle to Recording.
#include <algorithm>
#include <chrono>
#include <thread>

#include "recorder_engine/engine_runtime.h"
#include "recorder_support/log.h"
#include "recording_config/session_file.h"

namespace recorder_engine {

namespace log = recorder_support::log;
using recorder_support::err;

namespace {
constexpr const char* kTarget = "recorder_engine::runtime";
}

// Opens the audio first, then prepares the video, and gives both the same start instant. With
// `senders` the pictures go to the encoder as well as to the preview. A video failure returns an
// error and drops the audio already opened, while an audio failure is only reported as an event.
recorder_support::Result<EngineRuntime::StartedCapture, EngineError> EngineRuntime::start_capture(
    const recording_config::RecordingConfig& config, std::optional<EncoderSenders> senders,
    std::optional<recorder_support::Instant> at) {
    if (!config.video_source) {
        return err(EngineError{EngineError::Config{
            recording_config::ConfigError{recording_config::ConfigError::NoVideoSource{}}}});
    }
    recorder_capture::FrameSinks sinks;
    sinks.push_back(std::make_unique<PreviewSink>(wake_, preview_slot_));
    std::optional<recorder_support::Sender<recorder_capture::AudioBlock>> audio_blocks;
    if (senders) {
        sinks.push_back(
            std::make_unique<recorder_capture::EncoderFrameSink>(std::move(senders->frames)));
        audio_blocks = std::move(senders->audio);
    }

    ActiveCapture capture;
    if (config.audio_enabled()) {
        recorder_capture::AudioCaptureConfig audio_config;
        audio_config.blocks = std::move(audio_blocks);
        audio_config.microphone = config.microphone.device;
        audio_config.system = config.system_audio.device;
        audio_config.controls = controls_;
        audio_config.levels = levels_;
        auto audio = recorder_capture::AudioCapture::start(std::move(audio_config));
        if (!audio.ok()) {
            // The recording goes on without sound; the encoder's audio input is closed.
            send_event({EngineEvent::Error{"audio indisponible : " + audio.error().message()}});
        } else {
            for (const auto& failure : audio->failed_sources())
                send_event({EngineEvent::Error{"audio indisponible : " + failure.error.message()}});
            capture.audio.emplace(std::move(*audio));
        }
    }
    // With audio disabled the sender was never handed on; dropping it here keeps the encoder's
    // audio input from staying open with nobody to feed it.
    audio_blocks.reset();

    std::optional<recorder_support::Instant> start_at;
    // An instant already past is given up: 300 ms late logs late_ms 300, and the take starts from
    // the present instant instead.
    if (at) {
        auto now = recorder_support::now();
        if (now < *at) {
            start_at = *at;
        } else {
            auto late = std::chrono::duration_cast<std::chrono::milliseconds>(now - *at).count();
            log::warn(kTarget, "démarrage programmé en retard", {{"late_ms", late}});
        }
    }

    // Set up before the start instant, so that its first slot has a picture.
    recorder_capture::VideoCaptureConfig video_config;
    video_config.source = *config.video_source;
    video_config.max_width = config.max_width;
    video_config.max_height = config.max_height;
    video_config.fps = config.fps;
    // `senders` still counts as set although its channels were moved out above, so this tells a
    // take from a preview.
    video_config.preview_only = !senders;
    auto video = recorder_capture::VideoCapture::prepare(video_config, std::move(sinks));
    if (!video.ok()) return err(EngineError{EngineError::Capture{std::move(video).error()}});

    // A scheduled start keeps its instant even when the set-up ran past it: the slots
    // already gone are then filled with the first picture.
    if (start_at) std::this_thread::sleep_until(*start_at);
    const auto now = recorder_support::now();
    // If the start was due at 10.000 s and the set-up ended at 10.250 s, t0 stays 10.000 s and
    // `behind` is 250,000,000 ns. The wall clock then goes back by 2,500,000 units of 100 ns to
    // match t0. Without a scheduled instant, t0 is now and nothing is subtracted.
    const auto t0 = start_at ? std::min(*start_at, now) : now;
    const auto behind = std::chrono::duration_cast<std::chrono::nanoseconds>(now - t0).count();
    const auto started_wall =
        recorder_support::filetime_now() - static_cast<std::uint64_t>(behind / 100);
    if (capture.audio) capture.audio->start_tx.try_send(t0);
    video->begin(t0);
    capture.video.emplace(std::move(*video));
    return StartedCapture{std::move(capture), t0, started_wall};
}

// Must be called while idle, which the Start and StartAt handlers check. A future `at` blocks the
// engine thread until that instant, so commands sent meanwhile wait in their channel and the state
// is still Idle.
recorder_support::Status<EngineError> EngineRuntime::begin_recording(
    std::optional<recorder_support::Instant> at) {
    if (!config_) return err(EngineError{EngineError::NotConfigured{}});
    recording_config::RecordingConfig config = *config_;
    auto path = recording_config::session_file_path(config.output_dir);

    auto encoder_config = recorder_encoder::encoder_config_for(config, path, at);

    // The idle capture is released before the take opens its own.
    capture_.reset();
    auto [status_tx, status_rx] =
        recorder_support::unbounded_channel<recorder_encoder::EncoderEvent>();
    auto encoder = recorder_encoder::spawn_encoder(std::move(encoder_config), std::move(status_tx));
    if (!encoder.ok()) return err(EngineError{EngineError::Encoder{std::move(encoder).error()}});

    EncoderSenders senders{std::move(encoder->frames), std::move(encoder->audio)};
    auto started = start_capture(config, std::move(senders), at);
    if (!started.ok()) {
        // Its inputs are closed: the encoder ends by itself without a file.
        { auto abandoned = std::move(*encoder); }
        // The idle capture was given up for this take, so it is brought back unless paused. A
        // second failure here stays silent: the caller reports the one that stopped the take.
        if (!preview_paused_) {
            auto preview = start_capture(config, std::nullopt, std::nullopt);
            if (preview.ok()) capture_ = std::move(preview->capture);
        }
        return err(std::move(started).error());
    }
    capture_ = std::move(started->capture);
    // Taken once the capture is running, so it is never earlier than t0, the instant handed to
    // both streams.
    auto started_at = recorder_support::now();
    recording_.emplace(ActiveRecording{std::move(status_rx), path, started_at, started->t0,
                                       std::nullopt, std::move(*encoder)});
    // The recording is in place before the state changes, because the loop and the Stop handler
    // rely on it from then on. Listeners get StateChanged first, then RecordingStarted.
    set_state(RecordingState::Recording);
    send_event(
        {EngineEvent::RecordingStarted{path, started_at, started->started_wall, started->t0}});
    return recorder_support::ok_unit();
}

}  // namespace recorder_engine
