// The bottom card: REC/STOP, the marker button, the status line, the last recording with its
// folder button, and the upload card; and the operations behind them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <vector>

#include "recorder_engine/messages.h"
#include "recording_config/recording_config.h"
#include "trevalon/session_tracker.h"
#include "trevalon/ui/ground/worker_ports.h"
#include "trevalon/ui/panels/notices.h"

namespace trevalon::ui {

// What sending the recording choices reads and writes.
struct ChoicesLink {
    EnginePort* engine = nullptr;
    recorder_engine::RecordingState engine_state = recorder_engine::RecordingState::Idle;
    const recording_config::RecordingConfig& choices;
    bool& choices_pending;  // changed while configuring: sent once idle again
};

// What placing a marker reads and writes.
struct MarkerFields {
    SessionTracker& session;
    CloudPort* cloud = nullptr;
    std::vector<Notice>& notices;
};

// What the card reads and writes of the application.
struct RecordingCardFields {
    EnginePort* engine = nullptr;
    CloudPort* cloud = nullptr;
    SessionTracker& session;
    std::vector<Notice>& notices;
    recorder_engine::RecordingState engine_state = recorder_engine::RecordingState::Idle;
    bool take_in_progress = false;
    const recording_config::RecordingConfig& choices;
    const std::optional<recorder_engine::EngineEvent::RecordingFinished>& last_recording;
    const std::string& marker_key_label;
};

// The bottom panel's row, `height` high: every item in it centred vertically.
void recording_card(const RecordingCardFields& card, float height);
void rec_row(const RecordingCardFields& card, float width);
// A marker of the session take at `filetime` (100-ns ticks since 1601), or nothing.
void place_marker(const MarkerFields& marker, std::uint64_t filetime);
// Configure with the choices while the engine is idle; otherwise remembered when configuring.
void send_choices_to_engine(const ChoicesLink& link);

// What the REC/STOP button shows and does.
struct RecRow {
    enum class Action { None, Start, Stop, StartSession, StopSession };
    bool stop = false;  // shows STOP
    bool enabled = false;
    Action action = Action::None;
    bool host_hint = false;  // "L'hôte de la session lance et arrête l'enregistrement."
    bool operator==(const RecRow&) const = default;
};
RecRow rec_row_state(const SessionTracker& tracker, recorder_engine::RecordingState state,
                     bool source_chosen);

// The status line under REC outside a take.
std::string status_line(const SessionTracker& tracker, bool source_chosen);

// "match.mp4 · 01:02:05 · 5.2 Mo"
std::string last_recording_summary(const recorder_engine::EngineEvent::RecordingFinished& r);

// The two lines, the hover text and the progress of the upload card.
struct UploadCardText {
    std::string first, second;
    std::optional<std::string> percent;  // "20 %"
    std::optional<std::string> amounts;  // "· 4,0 / 20 Mo"
    std::optional<float> fraction;
    std::optional<std::string> hover;
};
UploadCardText upload_card_text(const std::optional<UploadIndicator>& indicator);

// The marker debounce: whether a press at `t` places a marker.
bool marker_allowed(const SessionTracker& tracker, std::uint64_t t);

}  // namespace trevalon::ui
