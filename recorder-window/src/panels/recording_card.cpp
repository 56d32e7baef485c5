/*
 * Draws the recording card and makes the decisions behind it. Each frame `recording_card` picks a
 * layout from the take and upload state, and `rec_row_state` turns the session and engine state
 * into the face, availability and action of the REC button. A click becomes a command: to the
 * engine for a local recording, to the cloud when the host drives a session. The button changes
 * only once those states do, since nothing here updates them after sending. Markers take their own
 * path through `marker_allowed` and `place_marker`, which share the origin and last marker kept in
 * the tracker.
 */
#include "trevalon/ui/panels/recording_card.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/shell/open_target.h"
#include "recorder_support/clock.h"
#include "recorder_support/text.h"
#include "trevalon/ui/ground/repaint.h"
#include "trevalon/ui/look/formatters.h"
#include "trevalon/ui/widgets/ordinary_widgets.h"
#include "trevalon/ui/widgets/widgets.h"

namespace trevalon::ui {

using recorder_cloud::CaptureSessionState;
using recorder_engine::EngineCommand;
using recorder_engine::RecordingState;
namespace cmd = recorder_cloud::command;

namespace {

// Counted in 100 ns ticks, the unit of the `t` values it is compared with; `place_marker` divides
// by 10,000,000 to get seconds from the same unit.
constexpr std::uint64_t kMarkerDebounceTicks = 4'000'000;  // 0.4 s
constexpr Color kNoteColor{143, 122, 128};
constexpr Color kWeakColor{184, 162, 168};

// The pointer leads into the tracker's own participant list, so it must not be kept across a
// change of session. Null means no session, or none of its participants is flagged as this player.
const recorder_cloud::Participant* me(const SessionTracker& tracker) {
    if (!tracker.session) return nullptr;
    for (const auto& p : tracker.session->participants)
        if (p.is_me) return &p;
    return nullptr;
}

// A player missing from the list counts as a guest, which keeps the session commands out of reach.
bool is_host(const SessionTracker& tracker) {
    const auto* p = me(tracker);
    return p && p->is_host;
}

}  // namespace

// The row's values are, in order, the stop face, enabled, the action and the host hint. Outside a
// session the engine state alone decides; inside one the host acts on the whole session, and
// everyone else gets a disabled button.
RecRow rec_row_state(const SessionTracker& tracker, RecordingState state, bool source_chosen) {
    using A = RecRow::Action;
    if (!tracker.session) {
        switch (state) {
            case RecordingState::Idle:
                return {false, source_chosen, A::Start, false};
            case RecordingState::Configuring:
                return {false, false, A::None, false};
            case RecordingState::Recording:
                return {true, true, A::Stop, false};
            case RecordingState::Stopping:
                return {true, false, A::None, false};
        }
    }
    CaptureSessionState status = tracker.session->status;
    // The host can stop a recording session whatever the local engine is doing, but can start one
    // only from the lobby with an idle engine. In other cases the host falls through to the
    // disabled row below.
    if (is_host(tracker)) {
        if (status == CaptureSessionState::Recording) return {true, true, A::StopSession, false};
        if (status == CaptureSessionState::Lobby && state == RecordingState::Idle)
            return {false, source_chosen, A::StartSession, false};
    }
    // The stop face also follows the local engine, so it stays up while the engine is still
    // stopping after the session has left its recording state.
    bool stop = status == CaptureSessionState::Recording || state == RecordingState::Recording ||
                state == RecordingState::Stopping;
    return {stop, false, A::None, true};
}

// The first matching test wins: a missing video source is reported before anything about the
// session, and a stopped take before the host and guest wording.
std::string status_line(const SessionTracker& tracker, bool source_chosen) {
    if (!source_chosen) return "Choisissez une source vidéo pour enregistrer.";
    if (!tracker.session) return "Enregistrement local, hors session.";
    if (tracker.session->status == CaptureSessionState::Stopped)
        return "Prise arrêtée : l'hôte choisit de la publier ou non.";
    if (is_host(tracker)) {
        std::size_t n = tracker.session->participants.size();
        if (n == 1) return "Démarre l'enregistrement de la session";
        return fmt::format("Démarre au même instant chez les {} joueurs", n);
    }
    return "L'hôte lance l'enregistrement pour tout le monde.";
}

std::string last_recording_summary(const recorder_engine::EngineEvent::RecordingFinished& r) {
    std::string name =
        r.path.has_filename() ? recorder_support::utf8_lossy(r.path.filename().string()) : "";
    // The cast drops fractions of a second and a negative duration shows as zero. For example
    // 3,725 s gives 01:02:05, and 5,242,880 bytes give 5.0 Mo.
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(r.duration).count();
    if (secs < 0) secs = 0;
    return fmt::format("{} · {:02}:{:02}:{:02} · {:.1f} Mo", name, secs / 3600, secs / 60 % 60,
                       secs % 60, static_cast<double>(r.bytes_written) / 1048576.0);
}

// Without an indicator the text covers a file still being finalised, with no upload announced and
// no hover text. `fraction`, `percent` and `amounts` are set together or not at all; `upload_card`
// reads `amounts` after testing only `percent`.
UploadCardText upload_card_text(const std::optional<UploadIndicator>& indicator) {
    UploadCardText t;
    const std::string stay = "Ne quittez pas avant la fin";
    if (!indicator) {
        t.first = "Finalisation de la vidéo…";
        t.second = "Le fichier sera prêt dans un instant";
        return t;
    }
    if (std::holds_alternative<UploadIndicator::Finalising>(indicator->kind)) {
        t.first = "Finalisation de la vidéo avant l'envoi…";
        t.second = "L'envoi vers Morwick suit";
        t.hover = t.first;
        return t;
    }
    if (std::holds_alternative<UploadIndicator::Preparing>(indicator->kind)) {
        t.first = "Préparation de l'envoi vers Morwick…";
        t.second = stay;
        t.hover = t.first;
        return t;
    }
    // `std::get` throws for any other alternative, so a new kind of indicator needs its own branch
    // above this line.
    const auto& s = std::get<UploadIndicator::Sending>(indicator->kind);
    std::string label = s.count < 2 ? std::string("Envoi vers Morwick")
                                    : fmt::format("Envoi de {} vidéos vers Morwick", s.count);
    t.first = label;
    t.second = stay;
    // A zero total would make the division below meaningless, so the label stands alone, without
    // bar or percentage.
    if (s.total == 0) {
        t.hover = label + "…";
        return t;
    }
    // Capped so that the bar never passes its end: 150 done of 100 gives 1.0, while `amounts`
    // still shows the real figures. 1 of 4 gives 0.25, hence "25 %".
    float fraction = std::min(
        1.0f, static_cast<float>(static_cast<double>(s.done) / static_cast<double>(s.total)));
    std::string amounts =
        fmt::format("{} / {} Mo", format_megabytes(s.done), format_megabytes(s.total));
    t.fraction = fraction;
    t.percent = fmt::format("{} %", static_cast<int>(std::lround(fraction * 100)));
    t.amounts = "· " + amounts;
    t.hover = fmt::format("{} · {:.0f} % · {}", label, fraction * 100, amounts);
    return t;
}

// Holds the full set of conditions for a marker, so a caller may offer the action more loosely and
// leave the refusal to this function.
bool marker_allowed(const SessionTracker& tracker, std::uint64_t t) {
    if (!tracker.capture_origin || tracker.stop_done || !tracker.session ||
        tracker.session->status != CaptureSessionState::Recording)
        return false;
    // Also guarantees that the unsigned subtraction in `place_marker` cannot wrap.
    if (t < *tracker.capture_origin) return false;
    // The order of the two times is tested first because the unsigned difference would wrap for a
    // `t` before the last marker; such a marker skips the debounce. After a marker at 100,000,000,
    // one at 103,000,000 is refused and one at 104,000,000 accepted.
    if (tracker.last_marker && t >= *tracker.last_marker &&
        t - *tracker.last_marker < kMarkerDebounceTicks)
        return false;
    return true;
}

// A refused marker leaves no trace: no command, no count, no notice. The cloud receives the
// absolute time `t`, while `take_markers` keeps the offset from the capture origin.
void place_marker(const MarkerFields& marker, std::uint64_t t) {
    SessionTracker& tr = marker.session;
    if (!marker_allowed(tr, t)) return;
    std::uint64_t elapsed = t - *tr.capture_origin;
    marker.cloud->send(cmd::AddMarker{t});
    // The next call's debounce is measured from this value.
    tr.last_marker = t;
    tr.marker_count += 1;
    // Whole seconds and the remainder are converted apart, so the multiplied part stays under one
    // second. An elapsed 15,000,000 gives 1 s plus 5,000,000 × 100 ns, that is 1.5 s.
    tr.take_markers.push_back(std::chrono::seconds(elapsed / 10'000'000) +
                              std::chrono::nanoseconds((elapsed % 10'000'000) * 100));
    push_notice(marker.notices, fmt::format("Marqueur {} posé", tr.marker_count));
}

// Choices go out only while the engine is idle. During configuration they are flagged as pending,
// and a later call with an idle engine sends them and clears the flag; in the other states nothing
// is sent and the flag keeps its value.
void send_choices_to_engine(const ChoicesLink& link) {
    if (link.engine_state == RecordingState::Idle) {
        link.engine->send({EngineCommand::Configure{link.choices}});
        link.choices_pending = false;
    } else if (link.engine_state == RecordingState::Configuring) {
        link.choices_pending = true;
    }
}

void rec_row(const RecordingCardFields& card, float width) {
    RecRow row =
        rec_row_state(card.session, card.engine_state, card.choices.video_source.has_value());
    Response r = rec_button(row.stop, row.enabled, width);
    if (row.host_hint && r.hovered)
        show_tooltip("L'hôte de la session lance et arrête l'enregistrement.");
    // Clicks on a disabled row end here, so no action is sent even if the button reports one.
    if (!r.clicked || !row.enabled) return;
    switch (row.action) {
        case RecRow::Action::Start:
            card.engine->send({EngineCommand::Start{}});
            break;
        case RecRow::Action::Stop:
            card.engine->send({EngineCommand::Stop{}});
            break;
        case RecRow::Action::StartSession:
            card.cloud->send(cmd::StartSession{});
            break;
        case RecRow::Action::StopSession:
            card.cloud->send(cmd::StopSession{});
            break;
        case RecRow::Action::None:
            break;
    }
}

namespace {

// Tests the last submitted item, so it has to be called right after the item it describes.
void tooltip(const std::string& text) {
    if (ImGui::IsItemHovered()) show_tooltip(text);
}

// The card's items, each centred vertically on the card's row. A text column's height is
// known only once drawn: it is centred at the height it took in the frame before.
class CentredRow {
  public:
    // The row's top is the cursor height at construction, so the object must be created before the
    // first item is drawn.
    explicit CentredRow(float height) : top_(ImGui::GetCursorPosY()), height_(height) {}

    // Places the next item, `item_height` high.
    void at(float item_height) const {
        // An item taller than the row starts at its top instead of above it. In a row 80 high, an
        // item 48 high starts 16 below the top.
        ImGui::SetCursorPosY(top_ + std::max(std::round((height_ - item_height) / 2), 0.0f));
    }

    // The next item on the same row.
    void next(float item_height) const {
        // `SameLine` moves the cursor back to the previous item's line, so the vertical placement
        // has to follow it.
        ImGui::SameLine();
        at(item_height);
    }

    template <typename Fn>
    void column(const char* id, Fn&& body) const {
        ImGuiStorage* storage = ImGui::GetStateStorage();
        ImGuiID key = ImGui::GetID(id);
        // An unknown height reads as 0, so in a row 80 high a new column first starts at 40; once
        // measured at 34 it moves to 23.
        float last = storage->GetFloat(key, 0);
        next(last);
        ImGui::BeginGroup();
        body();
        ImGui::EndGroup();
        float measured = ImGui::GetItemRectSize().y;
        // Only a changed height asks for a new frame; without this test the card would repaint
        // without end.
        if (measured != last) {
            storage->SetFloat(key, measured);
            request_frame();  // laid out again at once at its own height
        }
    }

  private:
    float top_, height_;
};

constexpr float kRecHeight = 48;

// Reads `last_recording` unchecked, so the caller must have tested it. A failed opening is kept
// aside and announced after the text column is drawn.
void last_recording_row(const RecordingCardFields& card, const CentredRow& row) {
    const auto& r = *card.last_recording;
    const ButtonStyle& style = ButtonStyle::SECONDARY;
    row.next(style.height);
    std::optional<std::string> failure;
    if (theme_button("Ouvrir le dossier", style).clicked) {
        std::string folder = recorder_support::utf8_lossy(r.path.parent_path().string());
        auto opened = platform::shell::open_target(folder, std::chrono::milliseconds(300));
        if (!opened.ok()) failure = opened.error();
    }
    row.column("##last-recording", [&] {
        small_text("Dernier enregistrement", kNoteColor);
        colored_label(last_recording_summary(r), kWeakColor);
        tooltip(recorder_support::utf8_lossy(r.path.string()));
    });
    if (failure) push_notice(card.notices, "Impossible d'ouvrir le dossier : " + *failure);
}

void upload_card(const std::optional<UploadIndicator>& indicator, const CentredRow& row) {
    UploadCardText t = upload_card_text(indicator);
    row.column("##upload-card", [&] {
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {6, 6});
        display_text(t.first, 14);
        if (t.percent) {
            ImGui::SameLine();
            colored_label(*t.percent, {127, 230, 204});
            ImGui::SameLine();
            colored_label(*t.amounts, kWeakColor);
        }
        small_text(t.second, kNoteColor);
        if (t.fraction) progress_bar(*t.fraction, 320, 6);
        ImGui::PopStyleVar();
    });
    // The group closed by `column` is now the last item, so the hover text covers the whole
    // column.
    if (t.hover) tooltip(*t.hover);
}

}  // namespace

void recording_card(const RecordingCardFields& card, float height) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {18, ImGui::GetStyle().ItemSpacing.y});
    const SessionTracker& tr = card.session;
    CentredRow row(height);
    row.at(kRecHeight);
    if (card.take_in_progress) {
        rec_row(card, 300);
        // Keeps the card repainting about four times a second during a take, even without input.
        request_frame_after(std::chrono::milliseconds(250));
        // Repeats the conditions of `marker_allowed` except those on time; the click goes through
        // `place_marker`, which applies them all.
        if (tr.capture_origin && !tr.stop_done && tr.session &&
            tr.session->status == CaptureSessionState::Recording) {
            const ButtonStyle style = ButtonStyle::SECONDARY.with_height(40);
            row.next(style.height);
            std::string label = "Marquer ce moment · " + card.marker_key_label;
            if (theme_button(label, style).clicked)
                place_marker({card.session, card.cloud, card.notices},
                             recorder_support::filetime_now());
            tooltip("Pose un signet à cet instant dans la future review.");
        }
        row.column("##take-note", [&] {
            small_text(tr.session ? "À l'arrêt, l'hôte choisit de publier la prise ;\nles "
                                    "vidéos s'envoient ensuite en arrière-plan."
                                  : "Enregistrement local : le MP4 reste dans votre dossier.",
                       kNoteColor);
        });
    } else {
        auto indicator = upload_indicator(tr);
        // With the engine stopping or an upload under way, the status line and last recording give
        // way to the upload text, beside a narrower button.
        if (card.engine_state != RecordingState::Stopping && !indicator) {
            rec_row(card, 300);
            row.column("##status-line", [&] {
                colored_label(status_line(tr, card.choices.video_source.has_value()), kWeakColor);
            });
            if (card.last_recording) last_recording_row(card, row);
        } else {
            rec_row(card, 220);
            upload_card(indicator, row);
        }
    }
    ImGui::PopStyleVar();
}

}  // namespace trevalon::ui
