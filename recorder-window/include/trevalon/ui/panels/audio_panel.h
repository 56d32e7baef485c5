// The two audio sources' controls: one row per source in the settings panel (device, mute,
// gain, meter) and two cards during a take (mute, meter, gain).
#pragma once

#include <array>
#include <optional>

#include "recorder_capture/source_list.h"
#include "recording_config/recording_config.h"
#include "trevalon/ui/ground/worker_ports.h"
#include "trevalon/ui/widgets/widgets.h"

namespace trevalon::ui {

// What the audio controls read and write of the application; mute and gain go to `engine`.
struct AudioFields {
    recording_config::RecordingConfig& choices;
    const recorder_capture::SourceList& sources;
    EnginePort* engine = nullptr;
    bool window_active = true;
    bool take_in_progress = false;
    // The level meters drawn in this frame, by source index.
    std::array<std::optional<MeterLook>, 2>& meters_shown;
};

// Index 0 the microphone, 1 the game sound. True when another device was chosen.
bool audio_source_row(const AudioFields& audio, int index, bool locked);
void audio_panel(const AudioFields& audio);

// Whether a meter drawn last frame (`meters_shown`) would now look different.
bool meters_changed(const std::array<std::optional<MeterLook>, 2>& meters_shown,
                    const EnginePort& engine, const recording_config::RecordingConfig& choices);

// The gain as the slider shows it and back.
float gain_to_db(float gain);
float db_to_gain(float db);

}  // namespace trevalon::ui
