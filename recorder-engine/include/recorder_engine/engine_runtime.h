// The "engine" thread's state and loop: it waits for a command or for the recording's
// encoder, acts, and reports every change as an EngineEvent.
#pragma once

#include <memory>
#include <optional>

#include "recorder_capture/audio_capture.h"
#include "recorder_capture/records.h"
#include "recorder_capture/video_capture.h"
#include "recorder_encoder/encoder.h"
#include "recorder_engine/engine_error.h"
#include "recorder_engine/messages.h"
#include "recorder_engine/preview_slot.h"
#include "recorder_support/channel.h"
#include "recorder_support/wake.h"
#include "recording_config/recording_config.h"

namespace recorder_engine {

// The running capture: releasing it stops both capture threads and waits for them.
struct ActiveCapture {
    std::optional<recorder_capture::AudioCapture> audio;
    std::optional<recorder_capture::VideoCapture> video;  // released first
};

// The recording in progress.
struct ActiveRecording {
    recorder_support::Receiver<recorder_encoder::EncoderEvent> status;
    std::filesystem::path path;
    recorder_support::Instant started_at;
    recorder_support::Instant capture_start;  // t0: pictures and sound count from it
    std::optional<recorder_support::Instant> capture_stopped;
    recorder_encoder::EncoderHandle encoder;
};

// The senders of the encoder's channels, handed to a capture that records.
struct EncoderSenders {
    recorder_support::Sender<recorder_capture::VideoFrame> frames;
    std::optional<recorder_support::Sender<recorder_capture::AudioBlock>> audio;
};

class EngineRuntime {
  public:
    EngineRuntime(recorder_support::Sender<EngineEvent> events,
                  std::shared_ptr<recorder_capture::AudioControls> controls,
                  std::shared_ptr<recorder_capture::AudioLevels> levels,
                  std::shared_ptr<PreviewSlot> preview_slot, recorder_support::WakeFn wake);
    ~EngineRuntime();

    // Runs until Shutdown (a running recording is finished first) or until every command
    // sender is gone.
    void run(recorder_support::Receiver<EngineCommand>& commands);

  private:
    // Handlers of the loop; the ones that can fail report their error themselves.
    void handle(EngineCommand::ListSources);
    void handle(EngineCommand::Configure command);
    void handle(EngineCommand::SetGain command);
    void handle(EngineCommand::SetMuted command);
    void handle(EngineCommand::Start);
    void handle(EngineCommand::StartAt command);
    void handle(EngineCommand::Stop);
    void handle(EngineCommand::PausePreview command);
    void handle_status(std::optional<recorder_encoder::EncoderEvent> event);
    void finish_recording(
        recorder_support::Result<recorder_encoder::EncoderStats, recorder_encoder::EncoderError>
            result);
    void shutdown();
    void check_video_capture();
    bool report_dead_video();
    void stop_capture_for_recording();

    recorder_support::Status<EngineError> begin_recording(
        std::optional<recorder_support::Instant> at);
    struct StartedCapture {
        ActiveCapture capture;
        recorder_support::Instant t0;
        std::uint64_t started_wall;
    };
    recorder_support::Result<StartedCapture, EngineError> start_capture(
        const recording_config::RecordingConfig& config, std::optional<EncoderSenders> senders,
        std::optional<recorder_support::Instant> at);
    void restart_preview();

    void set_state(RecordingState state);
    void send_event(EngineEvent event);
    void report(const EngineError& error);
    bool refuse_unless(RecordingState required, const char* command);

    recorder_support::Sender<EngineEvent> events_;
    std::optional<ActiveCapture> capture_;
    std::optional<ActiveRecording> recording_;
    std::optional<recording_config::RecordingConfig> config_;
    std::shared_ptr<recorder_capture::AudioControls> controls_;
    std::shared_ptr<recorder_capture::AudioLevels> levels_;
    std::shared_ptr<PreviewSlot> preview_slot_;
    recorder_support::WakeFn wake_;
    RecordingState state_ = RecordingState::Idle;
    bool preview_paused_ = false;
};

}  // namespace recorder_engine
