/*
 * Holds the top bar's logic without any drawing: it formats the recording time and reduces the
 * engine, upload and session states to a single chip with a text and a style.
 */
#include <fmt/format.h>

#include "trevalon/ui/look/formatters.h"
#include "trevalon/ui/panels/top_bar.h"

namespace trevalon::ui {

using recorder_engine::RecordingState;

std::string format_elapsed(std::uint64_t s) {
    // Hours appear only once needed: 3599 gives "59:59", 3600 gives "1:00:00" and 3725 gives
    // "1:02:05".
    if (s < 3600) return fmt::format("{:02}:{:02}", s / 60, s % 60);
    return fmt::format("{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
}

std::uint64_t elapsed_seconds(recorder_support::Instant started, recorder_support::Instant now) {
    // A clock set back would give a negative difference, which the unsigned cast would turn into a
    // huge number.
    if (now < started) return 0;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(now - started).count());
}

// The first matching case wins, so the order is the priority: a take hides everything else, and
// work in progress comes before problems with the setup.
StateChip state_chip(const StateChipInput& in) {
    if (in.take_in_progress) {
        std::optional<std::string> detail;
        if (in.elapsed_seconds) detail = format_elapsed(*in.elapsed_seconds);
        return {"REC", detail, ChipStyle::Red};
    }
    if (in.engine == RecordingState::Stopping) return {"Finalisation", {}, ChipStyle::Green};
    if (in.upload) {
        if (std::holds_alternative<UploadIndicator::Finalising>(in.upload->kind))
            return {"Finalisation", {}, ChipStyle::Green};
        if (std::holds_alternative<UploadIndicator::Preparing>(in.upload->kind))
            return {"Préparation", {}, ChipStyle::Green};
        // Sending must be the only kind left at this point; std::get throws for any other.
        const auto& s = std::get<UploadIndicator::Sending>(in.upload->kind);
        // With a total of 0 there is no meaningful percentage, so only the word is shown.
        if (s.total > 0)
            return {
                fmt::format("Envoi {} %", upload_percent(s.done, s.total)), {}, ChipStyle::Green};
        return {"Envoi", {}, ChipStyle::Green};
    }
    if (in.engine == RecordingState::Configuring) return {"Configuration", {}, ChipStyle::Amber};
    if (in.session_status == recorder_cloud::CaptureSessionState::Stopped)
        return {"Prise arrêtée", {}, ChipStyle::Amber};
    if (!in.has_video_source) return {"Aucune source", {}, ChipStyle::Amber};
    return {"Prêt", {}, ChipStyle::Green};
}

}  // namespace trevalon::ui
