// The left panel outside a take: video source and quality, the two audio rows, the output
// folder, the marker shortcut and, while a session's videos upload, its players.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "recorder_capture/source_list.h"
#include "recording_config/recording_config.h"
#include "trevalon/marker_hotkey.h"
#include "trevalon/session_tracker.h"
#include "trevalon/ui/panels/audio_panel.h"
#include "trevalon/ui/panels/recording_card.h"

namespace trevalon::ui {

enum class QualityProfile : std::uint8_t { Performance = 0, Balanced = 1, Quality = 2 };

// What the panel reads and writes of the application.
struct SettingsFields {
    recording_config::RecordingConfig& choices;
    const recorder_capture::SourceList& sources;
    EnginePort* engine = nullptr;
    recorder_engine::RecordingState engine_state = recorder_engine::RecordingState::Idle;
    QualityProfile& quality;
    std::string& output_dir_text;
    const SessionTracker& session;
    HotkeyState& hotkey;
    std::optional<std::string>& shortcut_status;
    bool marker_key_locked = false;
    AudioFields audio;
    ChoicesLink choices_link;
    // Starts taking a new shortcut from the keyboard at once, within the frame.
    std::function<void()> begin_shortcut_capture;
};

void settings_panel(const SettingsFields& panel);

struct QualitySettings {
    const char* text;
    std::uint32_t video_kbps;
    recording_config::EncoderPreset preset;
};
const QualitySettings& quality_settings(QualityProfile profile);
// Writes the profile's fields into the choices (30 i/s, 1920 × 1080, Hevc, rate, preset).
void apply_quality(recording_config::RecordingConfig& choices, QualityProfile profile);

// "1080p max · 30 i/s · 4,5 Mb/s"
std::string quality_summary(const recording_config::RecordingConfig& choices);
// "Écran · DP-1" or "Aucune source".
std::string source_title(const recorder_capture::SourceList& sources,
                         const recording_config::RecordingConfig& choices);
// The output folder field's text as the choice takes it: Unicode white space trimmed.
std::string trim_folder_text(const std::string& text);

}  // namespace trevalon::ui
