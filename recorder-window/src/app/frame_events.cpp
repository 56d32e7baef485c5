/*
 * Turns worker events and key presses into application state. Cloud events pass through the
 * session tracker and come back as texts for the caller to show, while engine events change the
 * fields of `App` and push their notices directly. The game hint is derived from the sources and
 * choices those engine events update, so it is sent after them in a frame.
 */
#include "trevalon/ui/app/frame_events.h"

#include <fmt/format.h>

#include "trevalon/sources.h"
#include "trevalon/ui/app/app.h"
#include "trevalon/ui/app/panel_fields.h"
#include "trevalon/ui/dialogs/bug_report.h"
#include "trevalon/ui/panels/recording_card.h"

namespace trevalon::ui {

namespace ev = recorder_cloud::event;
using recorder_engine::EngineEvent;
using recorder_engine::RecordingState;

// Texts keep the order of the events. One event can add two: the tracker's first, then the bug
// report's.
std::vector<std::string> handle_cloud_events(
    App& app, const std::vector<recorder_cloud::CloudEvent>& events) {
    std::vector<std::string> texts;
    for (const auto& e : events) {
        if (auto text = apply_cloud_event(app.session, e)) texts.push_back(std::move(*text));
        if (auto* sent = std::get_if<ev::BugReportSent>(&e)) {
            texts.push_back(on_bug_report_sent(app.bug_report, sent->issue_number));
        } else if (auto* failed = std::get_if<ev::BugReportFailed>(&e)) {
            if (auto text = on_bug_report_failed(app.bug_report, failed->text))
                texts.push_back(std::move(*text));
        }
        note_cloud_event(app.publish_dialog, e);
        // Everything below serves the reports only; work needed without them belongs above this
        // line.
        if (!app.reports) continue;
        if (auto* in = std::get_if<ev::SignedIn>(&e))
            app.reports->set_user(recorder_reports::User{in->user.id, in->user.username});
        else if (std::holds_alternative<ev::SignedOut>(e))
            app.reports->set_user(std::nullopt);
    }
    return texts;
}

// Presses with another id than the current registration are dropped: with id 7 registered, events
// 7, 6, 7 give two times. With no registration the result is empty.
std::vector<std::uint64_t> marker_presses(const HotkeyState& hotkey,
                                          const std::vector<HotkeyEvent>& events) {
    std::vector<std::uint64_t> times;
    if (!hotkey.registered) return times;
    for (const auto& e : events)
        if (e.id == hotkey.registered->id()) times.push_back(e.filetime());
    return times;
}

namespace {

// Only the video source and the two audio devices can change; the other choices are copied as they
// are. Returning a copy lets the caller compare old and new.
recording_config::RecordingConfig reconcile(const recording_config::RecordingConfig& choices,
                                            const recorder_capture::SourceList& list) {
    SourceSelection selection{choices.video_source, choices.microphone.device,
                              choices.system_audio.device};
    reconcile_selection(selection, list);
    recording_config::RecordingConfig out = choices;
    out.video_source = selection.video;
    out.microphone.device = selection.microphone;
    out.system_audio.device = selection.system_output;
    return out;
}

}  // namespace

void handle_engine_event(App& app, const EngineEvent& event, recorder_support::Instant now) {
    if (auto* s = std::get_if<EngineEvent::StateChanged>(&event.kind)) {
        app.engine_state = s->state;
        // A choice made while the engine was configuring is sent once it is idle again.
        if (s->state == RecordingState::Idle && app.choices_pending)
            send_choices_to_engine(choices_link(app));
    } else if (auto* s = std::get_if<EngineEvent::Sources>(&event.kind)) {
        // Read before the list is replaced below. If a list arrives with all three parts empty,
        // the next one counts as first again.
        bool first = app.sources.video_sources.empty() && app.sources.microphones.empty() &&
                     app.sources.system_outputs.empty();
        recording_config::RecordingConfig before = app.choices;
        app.choices = reconcile(app.choices, s->list);
        app.sources = s->list;
        // The first list sends the choices even when unchanged, because start-up only asked the
        // engine for its sources. Later lists send them only if reconciling altered something.
        if (first || app.choices != before) send_choices_to_engine(choices_link(app));
    } else if (auto* s = std::get_if<EngineEvent::RecordingStarted>(&event.kind)) {
        app.recording_started_at = s->started_at;
        // Keeps the previous take's encoder from showing until EncoderStarted arrives. The line is
        // not cleared when a recording finishes, so the technical details can still name it
        // afterwards.
        app.encoder_line.reset();
    } else if (auto* s = std::get_if<EngineEvent::EncoderStarted>(&event.kind)) {
        app.encoder_line =
            fmt::format("{} · {}×{} · {} FPS", s->encoder, s->width, s->height, app.choices.fps);
    } else if (auto* s = std::get_if<EngineEvent::RecordingFinished>(&event.kind)) {
        app.recording_started_at.reset();
        push_notice(app.notices, "Enregistré : " + s->path.string(), now);
        app.last_recording = *s;
    } else if (auto* s = std::get_if<EngineEvent::Error>(&event.kind)) {
        // An error in any other state keeps the start time, since the recording may still be
        // running.
        if (app.engine_state == RecordingState::Idle) app.recording_started_at.reset();
        push_notice(app.notices, s->text, now);
    }
}

// None when no source is chosen, when the chosen one is not in the list, or when it has no hint.
std::optional<recorder_cloud::GameHint> chosen_game_hint(App& app) {
    if (!app.choices.video_source) return std::nullopt;
    for (const auto& v : app.sources.video_sources) {
        if (v.source != *app.choices.video_source) continue;
        if (!v.game_hint) return std::nullopt;
        return recorder_cloud::GameHint{v.game_hint->window_title, v.game_hint->app_name,
                                        v.game_hint->exe_name, v.game_hint->steam_app_id};
    }
    return std::nullopt;
}

// Can run each frame: it sends only when the pair of session id and hint differs from the last one
// sent. The id makes a new session get the hint even for the same game, and the first pair of a
// session goes out even when its hint is none.
void send_game_hint(App& app) {
    auto& tracker = app.session;
    if (!tracker.session) {
        tracker.last_game_hint.reset();
        return;
    }
    if (tracker.session->status == recorder_cloud::CaptureSessionState::Closed) return;
    auto pair = std::make_pair(tracker.session->id, chosen_game_hint(app));
    if (tracker.last_game_hint == pair) return;
    // The hint is copied here, not moved, because the whole pair is stored next for later
    // comparisons.
    app.cloud->send(recorder_cloud::command::SendGameHint{pair.second});
    tracker.last_game_hint = std::move(pair);
}

}  // namespace trevalon::ui
