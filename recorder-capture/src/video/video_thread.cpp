// "capture-video": stream capture first (unless polling is forced), the polling fallback,
// the ready report, the pacing loop and the orderly end.
#include "recorder_capture/video_thread.h"

#include <algorithm>
#include <thread>

#include "platform/x11/stream_capture.h"
#include "recorder_capture/pacer.h"
#include "recorder_capture/polling_capture.h"
#include "recorder_capture/video_start_gate.h"
#include "recorder_capture/wgc_session.h"
#include "recorder_support/env.h"
#include "recorder_support/log.h"

namespace recorder_capture {

namespace {

namespace log = recorder_support::log;
using namespace std::chrono_literals;
using recorder_support::err;
constexpr const char* kTarget = "recorder_capture::video";
constexpr auto kFirstPictureWait = 3s;
constexpr auto kFirstPicturePoll = 5ms;

CaptureError stream_error(std::string text) {
    return CaptureError{CaptureError::Stream{std::move(text)}};
}

struct StreamStart {
    WgcSession session;
    Picture first;
};

// Waits up to 3 s for the session's first picture.
recorder_support::Result<Picture, CaptureError> first_stream_picture(WgcSession& session) {
    auto deadline = recorder_support::now() + kFirstPictureWait;
    for (;;) {
        auto read = session.read_latest();
        if (!read) return err(std::move(read).error());
        if (*read) return std::move(**read);
        if (recorder_support::now() >= deadline) return err(stream_error("aucune image reçue"));
        std::this_thread::sleep_for(kFirstPicturePoll);
    }
}

recorder_support::Result<StreamStart, CaptureError> start_stream(const VideoCaptureConfig& config) {
    if (auto supported = platform::x11::stream_capture_supported(); !supported)
        return err(stream_error(supported.error()));
    std::optional<recorder_support::Instant> pacing_start;
    if (!config.start_gate) pacing_start = config.start;
    auto session = open_wgc_session(config.source, config.max_width, config.max_height, config.fps,
                                    pacing_start);
    if (!session) return err(std::move(session).error());
    if (config.preview_only) session->set_preview_only();
    auto first = first_stream_picture(*session);
    if (first) return StreamStart{std::move(session).value(), std::move(first).value()};
    if (session->minimized()) {
        log::info(kTarget, "fenêtre réduite : image noire jusqu'à sa restauration");
        Picture black = black_picture(session->width(), session->height());
        return StreamStart{std::move(session).value(), std::move(black)};
    }
    return err(std::move(first).error());
}

// The first picture of a capture set up ahead of its start: the newest one taken before the
// start, or a new screenshot, rather than one as old as the wait for the start.
Picture fresh_first_picture(std::optional<WgcSession>& stream,
                            std::optional<PollingCapture>& polling, recorder_support::Instant start,
                            Picture first) {
    if (stream) {
        stream->align(start);
        auto newer = stream->read_latest(start);
        if (newer && *newer) return std::move(**newer);
    } else if (polling) {
        auto shot = polling->grab_polling_frame();
        if (shot) return std::move(shot).value();
    }
    return first;
}

// The orderly end: the log line, then the backend, the handshake and the sinks, in that order.
recorder_support::Result<VideoStats, CaptureError> finish(
    std::optional<WgcSession> stream, std::optional<PollingCapture> polling, ReadySender ready,
    FrameSinks& sinks, recorder_support::Result<VideoStats, CaptureError> result) {
    if (result) log::info(kTarget, "capture vidéo terminée", {{"stats", debug_text(*result)}});
    stream.reset();
    polling.reset();
    ready.reset();
    for (auto& sink : sinks) sink.reset();
    return result;
}

}  // namespace

bool polling_forced(const std::optional<std::string>& capture_variable) {
    return capture_variable && *capture_variable == kPollingWord;
}

recorder_support::Result<VideoStats, CaptureError> run_video_thread(
    const VideoCaptureConfig& config, FrameSinks sinks, const std::atomic<bool>& stop,
    ReadySender ready) {
    std::optional<WgcSession> stream;
    std::optional<PollingCapture> polling;
    Picture first;

    if (!polling_forced(recorder_support::env_text("TREVALON_CAPTURE"))) {
        auto started = start_stream(config);
        if (started) {
            stream.emplace(std::move(started->session));
            first = std::move(started->first);
        } else {
            log::warn(kTarget, std::string("capture en flux indisponible, repli sur ") +
                                   kPollingWord + " : " + started.error().message());
        }
    }
    if (!stream) {
        auto opened = PollingCapture::open(config.source);
        if (!opened) {
            ready.send(err(opened.error()));
            return VideoStats{};
        }
        if (config.preview_only) opened->set_preview_only();
        auto shot = opened->grab_polling_frame();
        if (!shot) {
            ready.send(err(shot.error()));
            return VideoStats{};
        }
        polling.emplace(std::move(opened).value());
        first = std::move(shot).value();
    }
    ready.send(recorder_support::ok_unit());

    VideoCaptureConfig paced = config;
    if (config.start_gate) {
        auto start = config.start_gate->wait(stop);
        if (!start)
            return finish(std::move(stream), std::move(polling), std::move(ready), sinks,
                          VideoStats{});
        paced.start = *start;
        first = fresh_first_picture(stream, polling, *start, std::move(first));
    }

    NextPicture next;
    if (stream) {
        // A tick that wakes late must not take the picture of its next slot: that slot would
        // then find nothing new. A picture of the slot before that is still being read (a
        // grab slowed by a busy server or a starved capture thread) is worth up to half a
        // slot of waiting rather than a repeat.
        const auto half_slot =
            Pacer(paced.start, std::max<std::uint32_t>(paced.fps, 1)).interval() / 2;
        next = [&stream, half_slot](recorder_support::Instant slot_start) {
            return stream->read_latest(slot_start, slot_start + half_slot);
        };
    } else {
        next = [&polling](recorder_support::Instant)
            -> recorder_support::Result<std::optional<Picture>, CaptureError> {
            auto shot = polling->grab_polling_frame();
            if (!shot) return err(std::move(shot).error());
            return std::optional<Picture>(std::move(shot).value());
        };
    }
    auto result = run_pacing_loop(paced, sinks, stop, std::move(first), next);
    return finish(std::move(stream), std::move(polling), std::move(ready), sinks,
                  std::move(result));
}

}  // namespace recorder_capture
