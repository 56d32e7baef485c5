// The two audio sources' controls: one row per source in the settings panel (device, mute,
// gain, meter) and two cards during a take (mute, meter, gain).
#pragma once

namespace trevalon::ui {

class App;

// Index 0 the microphone, 1 the game sound. True when another device was chosen.
bool audio_source_row(App& app, int index, bool locked);
void audio_panel(App& app);

// The gain as the slider shows it and back.
float gain_to_db(float gain);
float db_to_gain(float db);

}  // namespace trevalon::ui
