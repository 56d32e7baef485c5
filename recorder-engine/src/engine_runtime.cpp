// The engine's loop and state machine: commands, encoder status, shutdown.
#include "recorder_engine/engine_runtime.h"

#include <algorithm>
#include <cmath>

#include "recorder_capture/source_list.h"
#include "recorder_support/log.h"

namespace recorder_engine {

namespace log = recorder_support::log;
using recorder_capture::AudioSourceKind;

namespace {

constexpr const char* kTarget = "recorder_engine::runtime";
// While recording, the loop also looks this often at whether the video capture died.
constexpr auto kCaptureCheckInterval = std::chrono::milliseconds(200);

}  // namespace

EngineRuntime::EngineRuntime(recorder_support::Sender<EngineEvent> events,
                             std::shared_ptr<recorder_capture::AudioControls> controls,
                             std::shared_ptr<recorder_capture::AudioLevels> levels,
                             std::shared_ptr<PreviewSlot> preview_slot,
                             recorder_support::WakeFn wake)
    : events_(std::move(events)),
      controls_(std::move(controls)),
      levels_(std::move(levels)),
      preview_slot_(std::move(preview_slot)),
      wake_(std::move(wake)) {}

EngineRuntime::~EngineRuntime() {
    // Stop the capture threads first; an encoder left behind finishes on its own.
    capture_.reset();
}

void EngineRuntime::send_event(EngineEvent event) {
    events_.send(std::move(event));
    if (wake_) wake_();
}

void EngineRuntime::set_state(RecordingState state) {
    if (state == state_) return;
    log::debug(kTarget, "transition", {{"from", debug_text(state_)}, {"to", debug_text(state)}});
    state_ = state;
    send_event({EngineEvent::StateChanged{state}});
}

void EngineRuntime::report(const EngineError& error) {
    auto text = error.message();
    log::warn(kTarget, text);
    send_event({EngineEvent::Error{text}});
}

bool EngineRuntime::refuse_unless(RecordingState required, const char* command) {
    if (state_ == required) return false;
    report({EngineError::InvalidCommand{command, state_}});
    return true;
}

void EngineRuntime::run(recorder_support::Receiver<EngineCommand>& commands) {
    bool commands_first = true;
    // Kept across messages, so that a steady flow of commands cannot postpone the check.
    std::optional<recorder_support::Instant> next_check;
    for (;;) {
        if (!recording_) {
            next_check.reset();
        } else {
            if (!next_check) next_check = recorder_support::now() + kCaptureCheckInterval;
            if (recorder_support::now() >= *next_check) {
                next_check = recorder_support::now() + kCaptureCheckInterval;
                check_video_capture();
            }
            // Both sources at once, without priority: alternate which one is looked at first.
            auto deadline = *next_check;
            bool looked_at_commands_first = commands_first;
            commands_first = !commands_first;
            recorder_support::Ready ready =
                looked_at_commands_first
                    ? recorder_support::select_ready(commands, recording_->status, deadline)
                    : recorder_support::select_ready(recording_->status, commands, deadline);
            bool command_ready =
                ready == (looked_at_commands_first ? recorder_support::Ready::First
                                                   : recorder_support::Ready::Second);
            if (ready == recorder_support::Ready::Timeout) continue;  // checked above
            if (!command_ready) {
                handle_status(recording_->status.try_recv());
                continue;
            }
        }
        auto command = recording_ ? commands.try_recv() : commands.recv();
        if (!command) {
            if (commands.is_closed()) break;  // every sender is gone
            continue;
        }
        if (std::holds_alternative<EngineCommand::Shutdown>(command->kind)) {
            shutdown();
            break;
        }
        std::visit(
            [this](auto&& c) {
                using C = std::decay_t<decltype(c)>;
                if constexpr (!std::is_same_v<C, EngineCommand::Shutdown>) handle(std::move(c));
            },
            std::move(command->kind));
    }
    log::info(kTarget, "engine arrêté");
}

void EngineRuntime::handle(EngineCommand::ListSources) {
    auto list = recorder_capture::list_sources();
    if (!list.ok()) return report({EngineError::Capture{std::move(list).error()}});
    send_event({EngineEvent::Sources{std::move(*list)}});
}

void EngineRuntime::handle(EngineCommand::Configure command) {
    if (refuse_unless(RecordingState::Idle, "configure")) return;
    auto& config = command.config;
    set_state(RecordingState::Configuring);
    auto valid = config.validate();
    if (!valid.ok()) {
        set_state(RecordingState::Idle);
        return report({EngineError::Config{valid.error()}});
    }
    (*controls_)[AudioSourceKind::Microphone].gain.store(config.microphone.gain);
    (*controls_)[AudioSourceKind::Microphone].muted.store(config.microphone.muted);
    (*controls_)[AudioSourceKind::System].gain.store(config.system_audio.gain);
    (*controls_)[AudioSourceKind::System].muted.store(config.system_audio.muted);
    capture_.reset();
    preview_slot_->clear();
    auto started = start_capture(config, std::nullopt, std::nullopt);
    if (!started.ok()) {
        set_state(RecordingState::Idle);
        return report(started.error());
    }
    // Started even while paused: opening the sources is what checks them.
    capture_ = std::move(started->capture);
    if (preview_paused_) capture_.reset();
    config_ = std::move(config);
    send_event({EngineEvent::Configured{recorder_encoder::probe_video_encoders()}});
    set_state(RecordingState::Idle);
}

void EngineRuntime::handle(EngineCommand::SetGain command) {
    // A gain that is not a number would turn the whole mix into noise: it counts as 0.
    float gain = std::isnan(command.gain) ? 0.0f : std::clamp(command.gain, 0.0f, 4.0f);
    (*controls_)[command.source].gain.store(gain);
}

void EngineRuntime::handle(EngineCommand::SetMuted command) {
    (*controls_)[command.source].muted.store(command.muted);
}

void EngineRuntime::handle(EngineCommand::Start) {
    if (refuse_unless(RecordingState::Idle, "start")) return;
    auto started = begin_recording(std::nullopt);
    if (!started.ok()) report(started.error());
}

void EngineRuntime::handle(EngineCommand::StartAt command) {
    if (refuse_unless(RecordingState::Idle, "start")) return;
    auto started = begin_recording(command.at);
    if (!started.ok()) report(started.error());
}

void EngineRuntime::handle(EngineCommand::Stop) {
    if (refuse_unless(RecordingState::Recording, "stop")) return;
    stop_capture_for_recording();
}

void EngineRuntime::handle(EngineCommand::PausePreview command) {
    preview_paused_ = command.paused;
    if (state_ != RecordingState::Idle) return;  // a take keeps its capture
    if (preview_paused_)
        capture_.reset();
    else if (!capture_)
        restart_preview();
}

// Releasing the capture closes the encoder's inputs; the encoder then finishes the file.
void EngineRuntime::stop_capture_for_recording() {
    set_state(RecordingState::Stopping);
    if (recording_ && !recording_->capture_stopped) {
        recording_->capture_stopped = recorder_support::now();
        // Told before the capture goes, so that the encoder cuts both streams at this instant.
        recording_->encoder.end_take_after(std::chrono::duration_cast<std::chrono::nanoseconds>(
            *recording_->capture_stopped - recording_->capture_start));
    }
    capture_.reset();
}

// A video capture that ended on its own (the window closed, too many failures) must not
// leave the take running as sound only: the recording is finished as for Stop.
void EngineRuntime::check_video_capture() {
    if (report_dead_video()) stop_capture_for_recording();
}

bool EngineRuntime::report_dead_video() {
    if (state_ != RecordingState::Recording || !capture_ || !capture_->video) return false;
    if (!capture_->video->ended()) return false;
    auto outcome = capture_->video->outcome();
    recorder_capture::CaptureError error{recorder_capture::CaptureError::ThreadDied{}};
    if (outcome && !outcome->ok()) error = outcome->error();
    report({EngineError::Capture{std::move(error)}});
    return true;
}

void EngineRuntime::handle_status(std::optional<recorder_encoder::EncoderEvent> event) {
    using recorder_encoder::EncoderEvent;
    if (!event) {
        // The channel closed without Finished: the encoder thread died.
        return finish_recording(recorder_support::err(
            recorder_encoder::EncoderError{recorder_encoder::EncoderError::Thread{
                "le thread d'encodage s'est arrêté sans rapport"}}));
    }
    if (auto* s = std::get_if<EncoderEvent::Started>(&event->kind)) {
        return send_event({EngineEvent::EncoderStarted{s->encoder, s->width, s->height}});
    }
    if (auto* p = std::get_if<EncoderEvent::Progress>(&event->kind)) {
        return send_event({EngineEvent::Progress{p->video_frames, p->media_time}});
    }
    finish_recording(std::move(std::get<EncoderEvent::Finished>(event->kind).result));
}

void EngineRuntime::finish_recording(
    recorder_support::Result<recorder_encoder::EncoderStats, recorder_encoder::EncoderError>
        result) {
    // The encoder may finish first when the video capture died and closed its input.
    report_dead_video();
    ActiveRecording recording = std::move(*recording_);
    recording_.reset();
    if (!recording.capture_stopped) recording.capture_stopped = recorder_support::now();
    capture_.reset();
    recording.encoder.join();
    if (result.ok()) {
        const auto& stats = result.value();
        auto duration = std::max(*recording.capture_stopped - recording.capture_start,
                                 recorder_support::Duration::zero());
        send_event({EngineEvent::RecordingFinished{
            recording.path, stats.video_encoder,
            std::chrono::duration_cast<std::chrono::nanoseconds>(duration), stats.video_frames,
            stats.bytes_written, stats.width, stats.height}});
    } else {
        send_event({EngineEvent::Error{"enregistrement interrompu : " + result.error().message()}});
    }
    set_state(RecordingState::Idle);
    restart_preview();
}

void EngineRuntime::restart_preview() {
    if (!config_ || preview_paused_) return;
    auto started = start_capture(*config_, std::nullopt, std::nullopt);
    if (started.ok()) {
        capture_ = std::move(started->capture);
    } else {
        send_event({EngineEvent::Error{started.error().message()}});
    }
}

void EngineRuntime::shutdown() {
    // A take still running ends here, both streams at this instant, as for Stop.
    if (recording_ && !recording_->capture_stopped)
        recording_->encoder.end_take_after(std::chrono::duration_cast<std::chrono::nanoseconds>(
            recorder_support::now() - recording_->capture_start));
    capture_.reset();
    if (!recording_) return;
    ActiveRecording recording = std::move(*recording_);
    recording_.reset();
    recording.encoder.join();
    log::info(kTarget, "enregistrement finalisé à la fermeture",
              {{"path", recording.path.string()}});
}

}  // namespace recorder_engine
