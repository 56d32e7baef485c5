#include "trevalon/record_headless.h"

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "recorder_engine/engine_handle.h"
#include "recorder_support/log.h"
#include "recorder_support/text.h"
#include "trevalon/display_lost.h"
#include "trevalon/sources.h"
#include "trevalon/stop_signals.h"

namespace trevalon {

namespace log = recorder_support::log;
using recorder_engine::EngineCommand;
using recorder_engine::EngineEvent;

std::string summary_line(const EngineEvent::RecordingFinished& f) {
    double seconds = std::chrono::duration<double>(f.duration).count();
    return fmt::format(
        "{} \u00b7 {} \u00b7 {}x{} \u00b7 {} frames \u00b7 {:.1f} s \u00b7 {} octets\n",
        f.path.string(), f.encoder, f.width, f.height, f.video_frames, seconds, f.bytes_written);
}

namespace {

std::string debug_video(const std::optional<recorder_capture::CaptureSource>& s) {
    return s ? "Some(" + recorder_capture::debug_text(*s) + ")" : "None";
}

std::string debug_device(const std::optional<recorder_capture::AudioDeviceId>& d) {
    return d ? "Some(" + recorder_capture::debug_text(*d) + ")" : "None";
}

// The summary goes out in whole or the run fails with the system's reason (EPIPE for a
// closed pipe); the recording is already finished by then.
std::optional<std::string> write_stdout(std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fmt::format("sortie standard : {}", std::strerror(n < 0 ? errno : EIO));
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

// A lost sound source does not stop the run; anything else before the start does. Once
// recording, an interrupted encoder ends the run at once, and a capture that died spoils the
// take although its file is still finished.
enum class ErrorWeight { Fatal, SpoilsTake, Warning };

ErrorWeight classify(std::string_view text, bool started) {
    if (text.starts_with("audio indisponible")) return ErrorWeight::Warning;
    if (!started || text.starts_with("enregistrement interrompu")) return ErrorWeight::Fatal;
    return ErrorWeight::SpoilsTake;
}

recorder_support::Status<AppError> run_loop(recorder_engine::EngineHandle& engine,
                                            std::uint64_t seconds) {
    recording_config::RecordingConfig config;
    config.output_dir = default_output_dir();
    SourceSelection selection;
    auto deadline =
        recorder_support::now() + std::chrono::seconds(seconds) + std::chrono::seconds(30);
    recorder_support::Instant stop_at{};
    bool stop_pending = false;
    bool recording = false;
    bool start_sent = false;
    bool interrupted = false;               // a stop signal ends the take as its duration would
    std::optional<std::string> take_error;  // the take went wrong but its file was finished
    bool display_gone = false;              // the take is finished, then the run fails

    for (;;) {
        if (auto event = engine.try_recv()) {
            if (auto* sources = std::get_if<EngineEvent::Sources>(&event->kind)) {
                reconcile_selection(selection, sources->list);
                log::info("trevalon::headless", "sources retenues",
                          {{"video", debug_video(selection.video)},
                           {"mic", debug_device(selection.microphone)},
                           {"system", debug_device(selection.system_output)}});
                config.video_source = selection.video;
                config.microphone.device = selection.microphone;
                config.system_audio.device = selection.system_output;
                engine.send({EngineCommand::Configure{config}});
            } else if (event->is<EngineEvent::Configured>()) {
                engine.send({EngineCommand::Start{}});
                start_sent = true;
            } else if (auto* started = std::get_if<EngineEvent::RecordingStarted>(&event->kind)) {
                log::info("trevalon::headless", "enregistrement → " + started->path.string());
                // Counted from the capture's start, where the file's time begins.
                stop_at = interrupted ? recorder_support::now()
                                      : started->capture_start + std::chrono::seconds(seconds);
                stop_pending = true;
                recording = true;
            } else if (auto* finished = std::get_if<EngineEvent::RecordingFinished>(&event->kind)) {
                auto unwritten = write_stdout(summary_line(*finished));
                engine.send({EngineCommand::Shutdown{}});
                if (take_error) return recorder_support::err(AppError{*take_error, std::nullopt});
                if (unwritten) return recorder_support::err(AppError{*unwritten, std::nullopt});
                return recorder_support::ok_unit();
            } else if (auto* error = std::get_if<EngineEvent::Error>(&event->kind)) {
                switch (classify(error->text, recording)) {
                    case ErrorWeight::Fatal:
                        return recorder_support::err(AppError{error->text, std::nullopt});
                    case ErrorWeight::SpoilsTake:
                        if (!display_gone) take_error = error->text;
                        [[fallthrough]];
                    case ErrorWeight::Warning:
                        log::warn("trevalon::headless", error->text);
                }
            }
            continue;
        }
        auto now = recorder_support::now();
        if (!interrupted && stop_signal() != 0) {
            interrupted = true;
            if (!start_sent) return recorder_support::ok_unit();  // nothing recorded yet
            stop_at = std::min(stop_at, now);
        }
        if (!display_gone) {
            if (auto lost = display_lost_error()) {
                display_gone = true;
                if (!start_sent) return recorder_support::err(std::move(*lost));
                take_error = lost->message;
                interrupted = true;
                stop_at = std::min(stop_at, now);
            }
        }
        if (stop_pending && now >= stop_at) {
            engine.send({EngineCommand::Stop{}});
            stop_pending = false;
        }
        if (now > deadline)
            return recorder_support::err(AppError{"enregistrement sans UI", "délai dépassé"});
        // Woken at the stop instant itself: the take then holds the slots asked for.
        auto wake = now + std::chrono::milliseconds(20);
        if (stop_pending) wake = std::min(wake, stop_at);
        std::this_thread::sleep_until(wake);
    }
}

}  // namespace

recorder_support::Status<AppError> record_headless(std::uint64_t seconds) {
    auto engine = recorder_engine::EngineHandle::spawn(recorder_support::no_wake());
    engine.send({EngineCommand::ListSources{}});
    return run_loop(engine, seconds);  // releasing the engine finishes a running recording
}

}  // namespace trevalon
