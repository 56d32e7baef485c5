/*
 * Draws the level, mute, gain and device controls of two audio sources, index 0 being the
 * microphone and index 1 the system sound. audio_source_row stacks the controls of one source,
 * device selector included, while audio_panel sets both sources side by side without the selector.
 * The widgets edit the settings in place; mute and gain changes also go to the engine at once,
 * whereas a device change is only reported through the returned bool. Drawing a meter leaves its
 * look in meters_shown, and meters_changed later compares fresh levels with it to decide on a
 * repaint.
 */
#include "trevalon/ui/panels/audio_panel.h"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "trevalon/ui/ground/repaint.h"
#include "trevalon/ui/look/formatters.h"
#include "trevalon/ui/look/paint.h"
#include "trevalon/ui/widgets/ordinary_widgets.h"
#include "trevalon/ui/widgets/widgets.h"

namespace trevalon::ui {

using recorder_capture::AudioSourceKind;
using recorder_engine::EngineCommand;

// The floor of 0.001 keeps the logarithm finite: a gain of 0 gives 20 * log10(0.001) = -60 dB. A
// gain of 1 gives 0 dB and 0.5 about -6 dB.
float gain_to_db(float gain) {
    return 20.0f * std::log10(std::max(gain, 0.001f));
}

// Undoes gain_to_db from -60 dB up: 0 dB gives 1 and -20 dB gives 0.1. At -60 dB the result is
// 0.001, not 0.
float db_to_gain(float db) {
    return std::pow(10.0f, db / 20.0f);
}

namespace {

constexpr Color kText{243, 233, 234};
constexpr Color kWeak{184, 162, 168};
const char* const kLabels[2] = {"Micro", "Son du jeu"};

AudioSourceKind kind_of(int index) {
    return index == 0 ? AudioSourceKind::Microphone : AudioSourceKind::System;
}

recording_config::AudioSourceSettings& choice(const AudioFields& audio, int index) {
    return index == 0 ? audio.choices.microphone : audio.choices.system_audio;
}

const recording_config::AudioSourceSettings& choice(
    const recording_config::RecordingConfig& choices, int index) {
    return index == 0 ? choices.microphone : choices.system_audio;
}

// The meters' own repaint pace, as the preview's: every 125 ms during a take, else 50 ms.
constexpr auto kMeterPoll = std::chrono::milliseconds(50);
constexpr auto kMeterPollInTake = std::chrono::milliseconds(125);

const std::vector<recorder_capture::AudioDeviceInfo>& devices(const AudioFields& audio, int index) {
    return index == 0 ? audio.sources.microphones : audio.sources.system_outputs;
}

// Zeroes both outputs first, so an engine without levels reads as silence. Peak and rms are two
// separate loads and may come from different moments.
void read_levels(const EnginePort& engine, int index, float& peak, float& rms) {
    peak = rms = 0;
    if (const auto* l = engine.levels()) {
        peak = (*l)[kind_of(index)].peak.load();
        rms = (*l)[kind_of(index)].rms.load();
    }
}

// The levels a meter is about to draw. The audio thread wakes nobody: while the window is in
// front the frame loop looks at the levels again at the preview's pace and repaints only when
// a meter would look different.
void levels(const AudioFields& audio, int index, float& peak, float& rms) {
    read_levels(*audio.engine, index, peak, rms);
    bool muted = choice(audio, index).muted;
    // Made from the same values that the caller then draws, since meters_changed takes this as
    // what is on screen.
    audio.meters_shown[static_cast<std::size_t>(index)] = meter_look(peak, rms, muted);
    // Neither a muted source nor a window in the background asks for a poll, so they do not wake
    // the loop from here.
    if (audio.window_active && !muted)
        request_poll_after(audio.take_in_progress ? kMeterPollInTake : kMeterPoll);
}

void mute_control(const AudioFields& audio, int index) {
    auto& c = choice(audio, index);
    std::string id = std::string("##mute-") + std::to_string(index);
    Response r = mute_chip(id.c_str(), c.muted);
    if (r.hovered) show_tooltip(c.muted ? "Réactiver" : "Couper");
    if (r.clicked) {
        // Flipped first, so the command carries the new state and matches the stored setting.
        c.muted = !c.muted;
        audio.engine->send({EngineCommand::SetMuted{kind_of(index), c.muted}});
    }
}

// The chip's width: its text plus 16, as the widget lays it out.
float mute_width(const AudioFields& audio, int index) {
    // The width follows the current label and so changes with the mute state. Callers measure it
    // before mute_control runs, to place the chip's left edge.
    Galley g = layout_text(choice(audio, index).muted ? "Coupé" : "Muet",
                           font_for(FontFace::Regular, 12), kWeak);
    return std::ceil(g.size.x + 16);
}

void gain_row(const AudioFields& audio, int index, float indent) {
    auto& c = choice(audio, index);
    if (indent > 0) {
        ImGui::Dummy({std::round(indent * 32) / 32, 1});
        ImGui::SameLine(0, 0);
    }
    float db = gain_to_db(c.gain);
    // Leaves 56 pixels for the value and 8 for the gap: with 300 available the slider is 236 wide.
    float width = std::floor(ImGui::GetContentRegionAvail().x - 56 - 8);
    std::string id = std::string("##gain-") + std::to_string(index);
    if (gain_slider(id.c_str(), db, width).changed) {
        c.gain = db_to_gain(db);
        audio.engine->send({EngineCommand::SetGain{c.gain, kind_of(index)}});
    }
    ImGui::SameLine(0, 8);
    // Computed again from c.gain, so the number already shows a change made by the slider in this
    // frame.
    Galley g =
        layout_text(format_decimal_comma(gain_to_db(c.gain)), font_for(FontFace::Mono, 12), kText);
    ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::Dummy({56, 20});
    paint_galley(ImGui::GetWindowDrawList(),
                 {pos.x + 56 - g.size.x, std::round(pos.y + (20 - g.size.y) / 2)}, g);
}

// The menu's entries; true when the choice changed.
bool device_choices(const AudioFields& audio, int index) {
    auto& c = choice(audio, index);
    bool changed = false;
    // Choosing the entry that is already current reports no change, here and for the devices
    // below.
    if (list_entry("Désactivé", !c.device) && c.device) {
        c.device.reset();
        changed = true;
    }
    const auto& list = devices(audio, index);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& d = list[i];
        bool selected = c.device && *c.device == d.id;
        // The index after ## keeps two devices of the same name apart without being displayed.
        std::string label = d.name + "##dev" + std::to_string(i);
        note_text(d.name);
        if (list_entry(label.c_str(), selected) && !selected) {
            c.device = d.id;
            changed = true;
        }
    }
    return changed;
}

// An id that matches no listed device reads as "Désactivé" too, while the stored choice stays as
// it is.
std::string device_text(const AudioFields& audio, int index) {
    const auto& c = index == 0 ? audio.choices.microphone : audio.choices.system_audio;
    if (c.device)
        for (const auto& d : devices(audio, index))
            if (d.id == *c.device) return d.name;
    return "Désactivé";
}

// Draws the selector by hand over an invisible button and returns true in the frame where the
// choice changed. When locked, the disabled region keeps the button from being clicked, so the
// menu does not open.
bool device_selector(const AudioFields& audio, int index, bool locked) {
    if (locked) ImGui::BeginDisabled();
    float max_w = std::max(ImGui::GetContentRegionAvail().x - 16, 40.0f);
    Galley g =
        styled_text(device_text(audio, index), font_for(FontFace::Regular, 13), kWeak, max_w);
    std::string id = std::string("##device-") + std::to_string(index);
    ImVec2 min = ImGui::GetCursorScreenPos();
    ImVec2 size{std::ceil(g.size.x + 16), 22};
    bool clicked = ImGui::InvisibleButton(id.c_str(), size);
    bool hovered = ImGui::IsItemHovered();
    bool focused = keyboard_focused();
    ImVec2 max{min.x + size.x, min.y + size.y};
    Color col = hovered ? kText : kWeak;
    // Text and chevron at the toolkit's disabled opacity, as the disabled region's widgets.
    if (locked) col = dim(col, ImGui::GetStyle().DisabledAlpha);
    g.color = col;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    float cy = (min.y + max.y) / 2;
    paint_galley(dl, {min.x, std::round(cy - g.size.y / 2)}, g);
    ImVec2 chevron[3] = {{max.x - 9, cy - 2}, {max.x - 5, cy + 2}, {max.x - 1, cy - 2}};
    dl->AddPolyline(chevron, 3, col.packed(), 0, 1.5f);
    if (focused) focus_outline(dl, min, max);
    std::string popup = std::string("##device-menu-") + std::to_string(index);
    if (clicked) ImGui::OpenPopup(popup.c_str());
    // Ended before the menu is built, so the entries are not part of the disabled region.
    if (locked) ImGui::EndDisabled();
    bool changed = false;
    if (begin_drop_down(popup.c_str(), 260)) {
        changed = device_choices(audio, index);
        if (changed) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    return changed;
}

// A filled, bordered box around what `body` draws, `width` wide with these margins.
template <typename Fn>
void framed(const char* id, float width, Color fill, Color border, ImVec4 margin, Fn&& body) {
    ImGui::PushID(id);
    ImVec2 start = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The height is known only once the body is laid out, so the body goes to the upper channel
    // and the box is painted afterwards into the lower one. ImGui does not nest splits on one draw
    // list: a body drawing straight into this window must not split it again.
    dl->ChannelsSplit(2);
    dl->ChannelsSetCurrent(1);
    float inner = std::max(width - margin.x - margin.z, 1.0f);
    ImGui::SetCursorScreenPos({start.x + margin.x, start.y + margin.y});
    ImGui::BeginGroup();
    ImGui::PushClipRect({start.x, start.y}, {start.x + width, start.y + 10000}, true);
    ImGui::Dummy({inner, 0});
    body(inner);
    ImGui::PopClipRect();
    ImGui::EndGroup();
    float bottom = ImGui::GetItemRectMax().y + margin.w;
    dl->ChannelsSetCurrent(0);
    ImVec2 max{start.x + width, bottom};
    fill_rect(dl, start, max, fill);
    stroke_rect_inside(dl, start, max, border);
    dl->ChannelsMerge();
    // The cursor returns to the start and one item covers the whole box, so what follows lands
    // below it and audio_panel can read its bottom with GetItemRectMax.
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy({width, bottom - start.y});
    ImGui::PopID();
}

// A region of fixed width for widgets that take the available width.
template <typename Fn>
void sized(const char* id, ImVec2 size, Fn&& body) {
    // ImGui wants EndChild whatever BeginChild returns, so the result is ignored and the body runs
    // in both cases.
    ImGui::BeginChild(id, size, false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground |
                          ImGuiWindowFlags_NoScrollWithMouse);
    body();
    ImGui::EndChild();
}

}  // namespace

bool meters_changed(const std::array<std::optional<MeterLook>, 2>& meters_shown,
                    const EnginePort& engine, const recording_config::RecordingConfig& choices) {
    for (int index = 0; index < 2; ++index) {
        const auto& shown = meters_shown[static_cast<std::size_t>(index)];
        if (!shown) continue;
        float peak = 0, rms = 0;
        read_levels(engine, index, peak, rms);
        if (meter_look(peak, rms, choice(choices, index).muted) != *shown) return true;
    }
    return false;
}

// Returns true only for a device change; mute and gain edits are not reported. locked reaches the
// device selector alone, so the other controls stay usable.
bool audio_source_row(const AudioFields& audio, int index, bool locked) {
    ImGui::PushID(index);
    bool changed = false;
    float width = std::floor(ImGui::GetContentRegionAvail().x);
    framed("##row", width, {22, 13, 16}, {46, 30, 35}, {10, 10, 10, 10}, [&](float inner) {
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 6});
        // Title 24, selector 22, gain 20 and meter 6, with gaps of 6, make 90 pixels. The gaps
        // must match the item spacing pushed above, or the meter no longer fits the child.
        sized("##body", {inner, 24 + 6 + 22 + 6 + 20 + 6 + 6}, [&] {
            ImVec2 top = ImGui::GetCursorScreenPos();
            display_text(kLabels[index], 14);
            ImGui::SetCursorScreenPos({top.x + inner - mute_width(audio, index), top.y});
            mute_control(audio, index);
            ImGui::SetCursorScreenPos({top.x, top.y + 24 + 6});
            changed = device_selector(audio, index, locked);
            gain_row(audio, index, 0);
            float peak = 0, rms = 0;
            levels(audio, index, peak, rms);
            level_meter(peak, rms, choice(audio, index).muted, 6);
        });
        ImGui::PopStyleVar();
    });
    ImGui::PopID();
    return changed;
}

void audio_panel(const AudioFields& audio) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {12, ImGui::GetStyle().ItemSpacing.y});
    // Two equal columns with 12 between: 612 available gives 300 each, and the second card starts
    // at 312.
    float col = std::floor((ImGui::GetContentRegionAvail().x - 12) / 2);
    ImVec2 origin = ImGui::GetCursorScreenPos();
    float bottom = origin.y;
    for (int index = 0; index < 2; ++index) {
        ImGui::PushID(index);
        ImGui::SetCursorScreenPos({origin.x + static_cast<float>(index) * (col + 12), origin.y});
        framed("##card", col, {29, 18, 22}, {53, 35, 42}, {12, 10, 12, 10}, [&](float inner) {
            sized("##card-body", {inner, 24 + 8 + 20}, [&] {
                ImVec2 top = ImGui::GetCursorScreenPos();
                ImGui::SetCursorScreenPos({top.x, top.y + 2});
                display_text(kLabels[index], 14);
                float chip = mute_width(audio, index);
                ImGui::SetCursorScreenPos({top.x + inner - chip, top.y});
                mute_control(audio, index);
                // The meter starts 96 pixels in (84 for the title, 12 of gap) and ends 12 before
                // the chip: with inner 276 and a chip of 50 it is 118 wide and ends at 214.
                float meter_w = std::max(inner - chip - 12 - 84 - 12, 1.0f);
                ImGui::SetCursorScreenPos({top.x + 96, top.y + 8});
                sized("##meter-box", {meter_w, 8}, [&] {
                    float peak = 0, rms = 0;
                    levels(audio, index, peak, rms);
                    level_meter(peak, rms, choice(audio, index).muted, 8);
                });
                ImGui::SetCursorScreenPos({top.x, top.y + 24 + 8});
                gain_row(audio, index, 84 + 12);
            });
        });
        bottom = std::max(bottom, ImGui::GetItemRectMax().y);
        ImGui::PopID();
    }
    ImGui::SetCursorScreenPos({origin.x, origin.y});
    // One item over both cards, as tall as the taller one, gives the caller's layout a single
    // block.
    ImGui::Dummy({col * 2 + 12, bottom - origin.y});
    ImGui::PopStyleVar();
}

}  // namespace trevalon::ui
