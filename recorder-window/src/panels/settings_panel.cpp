/*
 * Draws the settings column anew each frame and turns what the user does there into edited
 * recording choices. The video, audio and output controls write straight into state reached
 * through SettingsFields, which is passed as const yet gives write access to what its members
 * refer to. Each such edit raises one `changed` flag, and the choices go to the engine once, at
 * the end of the frame. A recording that is running or stopping locks those three sections. The
 * shortcut row stays usable and does not use the flag: it works on the hotkey state directly.
 */
#include "trevalon/ui/panels/settings_panel.h"

#include <fmt/format.h>
#include <imgui.h>

#include <cmath>

#include "recorder_support/text.h"
#include "trevalon/ui/look/paint.h"
#include "trevalon/ui/look/text_fit.h"
#include "trevalon/ui/look/theme.h"
#include "trevalon/ui/panels/audio_panel.h"
#include "trevalon/ui/panels/recording_card.h"
#include "trevalon/ui/widgets/ordinary_widgets.h"
#include "trevalon/ui/widgets/widgets.h"

namespace trevalon::ui {

using recorder_capture::CaptureSource;
using recorder_engine::EngineCommand;
using recorder_engine::RecordingState;
using recording_config::EncoderPreset;

namespace {

// Indexed by the integer value of QualityProfile, so the rows must stay in the enum's order.
// quality_control also draws exactly three segments from this table.
constexpr QualitySettings kProfiles[3] = {
    {"Performance", 4000, EncoderPreset::UltraFast},
    {"Équilibré", 4500, EncoderPreset::VeryFast},
    {"Qualité", 7000, EncoderPreset::Fast},
};
constexpr Color kText{243, 233, 234};
constexpr Color kWeak{184, 162, 168};
constexpr Color kNote{143, 122, 128};
constexpr Color kAmber{255, 209, 102};
constexpr float kRowGap = 8;

const char* kind_word(CaptureSource::Kind k) {
    return k == CaptureSource::Kind::Monitor ? "Écran" : "Fenêtre";
}

void label_text(std::string_view text, FontChoice font, Color color) {
    note_text(text);
    ImGui::PushFont(font.font);
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(color));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

// ImGui calls this when the typed text needs another length. Resizing may move the string's
// storage, so Buf has to be pointed at the new data, or ImGui would go on writing into freed
// memory.
int grow_string(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* text = static_cast<std::string*>(data->UserData);
        text->resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = text->data();
    }
    return 0;
}

// A single-line field bound to a std::string.
void text_field(const char* id, std::string& text) {
    note_text(text);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, field_padding(ImGui::GetStyle().FramePadding));
    // ImGui counts the terminating null in the buffer size while capacity() leaves it out, hence
    // the + 1. The string is passed as user data so that grow_string can enlarge it.
    ImGui::InputText(id, text.data(), text.capacity() + 1, ImGuiInputTextFlags_CallbackResize,
                     grow_string, &text);
    state_border();
    ImGui::PopStyleVar();
}

// A wrap position of 0 makes ImGui wrap at the right edge of the content region, so long hints
// flow onto several lines instead of being clipped.
void coloured_hint(std::string text, Color color) {
    ImGui::PushTextWrapPos(0);
    label_text(text, font_for(FontFace::Regular, 12), color);
    ImGui::PopTextWrapPos();
}

}  // namespace

// The cast is used as an index without a range check, so the profile must be one of the three rows
// of kProfiles.
const QualitySettings& quality_settings(QualityProfile profile) {
    return kProfiles[static_cast<int>(profile)];
}

// Overwrites all six video fields, whatever they held before. The three profiles differ only in
// bitrate and encoder preset; frame rate, size limits and codec are the same for each. The chosen
// source and the output folder are left alone.
void apply_quality(recording_config::RecordingConfig& c, QualityProfile profile) {
    const QualitySettings& q = quality_settings(profile);
    c.fps = 30;
    c.max_width = 1920;
    c.max_height = 1080;
    c.video_kbps = q.video_kbps;
    c.codec = recording_config::VideoCodec::Hevc;
    c.preset = q.preset;
}

std::string quality_summary(const recording_config::RecordingConfig& c) {
    std::string rate;
    // Whole megabits are shown without decimals: 4000 gives "4 Mb/s". Otherwise one decimal is
    // kept and the point becomes a French comma: 4500 gives "4,5 Mb/s".
    if (c.video_kbps % 1000 == 0) {
        rate = fmt::format("{} Mb/s", c.video_kbps / 1000);
    } else {
        rate = fmt::format("{:.1f} Mb/s", c.video_kbps / 1000.0);
        for (char& ch : rate)
            if (ch == '.') ch = ',';
    }
    return fmt::format("{}p max · {} i/s · {}", c.max_height, c.fps, rate);
}

// Looks the chosen source up in the current list to find its label. "Aucune source" therefore also
// appears when a source is chosen but is not in the list, for instance after its window has
// closed.
std::string source_title(const recorder_capture::SourceList& sources,
                         const recording_config::RecordingConfig& choices) {
    if (choices.video_source)
        for (const auto& v : sources.video_sources)
            if (v.source == *choices.video_source)
                return fmt::format("{} · {}", kind_word(v.source.kind), v.label);
    return "Aucune source";
}

std::string trim_folder_text(const std::string& text) {
    return std::string(recorder_support::trim(text));
}

namespace {

// Draws a closed combo box by hand over an invisible button, with the list in a popup. `changed`
// is only ever raised here, never cleared, because the caller shares it between several controls.
void source_picker(const SettingsFields& panel, float width, bool enabled, bool& changed) {
    ImVec2 min = ImGui::GetCursorScreenPos();
    ImVec2 max{min.x + width, min.y + 36};
    bool clicked = ImGui::InvisibleButton("##source-picker", {width, 36});
    // These queries refer to the last submitted item, so they must stay right after the button.
    bool hovered = ImGui::IsItemHovered(), focused = keyboard_focused();
    bool open = ImGui::IsPopupOpen("##sources");
    Color border{61, 40, 48}, fill{22, 13, 16};
    // The order sets the priority: a locked picker shows neither focus nor hover, and the focus
    // border wins over the hover look.
    if (!enabled) {
        border = {46, 30, 35};
    } else if (focused) {
        border = {47, 163, 154};
    } else if (open || hovered) {
        border = kWeak;
        fill = {42, 26, 31};
    }
    ImDrawList* dl = ImGui::GetWindowDrawList();
    fill_rect(dl, min, max, fill);
    stroke_rect_inside(dl, min, max, border);
    // The text starts 10 px in and may take width - 40, so it ends at least 30 px before the right
    // edge. The chevron's points lie between 18 and 10 px from that edge, which leaves a gap
    // between the two.
    Galley g = styled_text(source_title(panel.sources, panel.choices),
                           font_for(FontFace::Regular, 14), enabled ? kText : kWeak, width - 40);
    float cy = (min.y + max.y) / 2;
    paint_galley(dl, {min.x + 10, std::round(cy - g.size.y / 2)}, g);
    float cx = max.x - 14;
    ImVec2 chevron[3] = {{cx - 4, cy - 2}, {cx, cy + 2}, {cx + 4, cy - 2}};
    dl->AddPolyline(chevron, 3, kWeak.packed(), 0, 1.5f);
    if (clicked) {
        // Opening the list also asks the engine for a fresh one. The popup draws whatever
        // panel.sources holds in the current frame, so it does not wait for the answer.
        panel.engine->send({EngineCommand::ListSources{}});
        ImGui::OpenPopup("##sources");
    }
    if (begin_drop_down("##sources", width)) {
        for (std::size_t i = 0; i < panel.sources.video_sources.size(); ++i) {
            const auto& v = panel.sources.video_sources[i];
            bool selected = panel.choices.video_source && *panel.choices.video_source == v.source;
            // Two windows can have the same title and size. The index after ## is hidden from the
            // label but keeps the ImGui ids of the entries distinct.
            std::string text = fmt::format("{} · {}  ({}×{})##src{}", kind_word(v.source.kind),
                                           v.label, v.width, v.height, i);
            note_text(text);
            // Picking the entry that is already selected does not raise `changed`, so the engine
            // is not sent identical choices.
            if (list_entry(text.c_str(), selected) && !selected) {
                panel.choices.video_source = v.source;
                changed = true;
            }
        }
        ImGui::EndPopup();
    }
}

// Draws the three profiles as one segmented bar. `current` is read once before the loop, so a
// click changes the choices at once but the highlight moves in the next frame.
void quality_control(const SettingsFields& panel, bool enabled, bool& changed) {
    float total = std::floor(ImGui::GetContentRegionAvail().x);
    ImVec2 min = ImGui::GetCursorScreenPos();
    float w = std::floor(total / 3);
    int current = static_cast<int>(panel.quality);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImVec2 cur_min, cur_max;
    for (int i = 0; i < 3; ++i) {
        float x0 = min.x + static_cast<float>(i) * w;
        // Segments overlap by one pixel so that neighbouring borders share a column, and the last
        // one absorbs the rounding. With a total of 400, w is 133 and the segments span 0–134,
        // 133–267 and 266–400.
        float x1 = i == 2 ? min.x + total : x0 + w + 1;
        ImGui::SetCursorScreenPos({x0, min.y});
        // All three buttons use the same "##quality" label; the pushed index keeps their ids
        // apart.
        ImGui::PushID(i);
        bool clicked = ImGui::InvisibleButton("##quality", {x1 - x0, 32});
        bool hovered = ImGui::IsItemHovered(), focused = keyboard_focused();
        ImGui::PopID();
        ImVec2 a{x0, min.y}, b{x1, min.y + 32};
        if (i == current) {
            fill_rect(dl, a, b, {58, 29, 37});
            // Kept for the accent outline drawn after the loop. Drawn here, it would be partly
            // covered by the next segment's border.
            cur_min = a;
            cur_max = b;
        } else {
            if (hovered && enabled) fill_rect(dl, a, b, {42, 26, 31});
            stroke_rect_inside(dl, a, b, {61, 40, 48});
        }
        if (focused) focus_outline(dl, a, b);
        Color col = i == current ? kText : kWeak;
        // Colour channels are dimmed together with the alpha: 243 becomes 146, and 153 is 0.6 of
        // 255.
        if (!enabled)
            col = Color{static_cast<std::uint8_t>(std::lround(col.r * 0.6)),
                        static_cast<std::uint8_t>(std::lround(col.g * 0.6)),
                        static_cast<std::uint8_t>(std::lround(col.b * 0.6)), 153};
        FontChoice font = font_for(i == current ? FontFace::SemiBold : FontFace::Regular, 13);
        Galley g = styled_text(kProfiles[i].text, font, col, x1 - x0 - 8);
        paint_galley(
            dl, {std::round((x0 + x1 - g.size.x) / 2), std::round(min.y + (32 - g.size.y) / 2)}, g);
        if (clicked && enabled && i != current) {
            panel.quality = static_cast<QualityProfile>(i);
            apply_quality(panel.choices, panel.quality);
            changed = true;
        }
    }
    stroke_rect_inside(dl, cur_min, cur_max,
                       enabled ? Color{255, 59, 92} : Color{128, 30, 46, 128});
    // The buttons were placed by hand, so the cursor is put back at the left, under the bar. The
    // zero-height Dummy makes ImGui take that position into account in the layout.
    ImGui::SetCursorScreenPos({min.x, min.y + 32});
    ImGui::Dummy({total, 0});
}

// Shows the shortcut, or the prompt while keys are being captured, with one button that starts or
// cancels the capture. The label is drawn first and the button is then placed on the same top
// line.
void shortcut_row(const SettingsFields& panel) {
    HotkeyState& hk = panel.hotkey;
    float avail = ImGui::GetContentRegionAvail().x;
    ImVec2 start = ImGui::GetCursorScreenPos();
    const char* text = hk.capturing ? "Annuler" : "Modifier";
    float button_w = theme_button_width(text);
    // The label stops short of the button: the prompt wraps there, a shortcut too long for
    // one line is cut with "…".
    FontChoice font = font_for(FontFace::Mono, 13);
    float label_w = avail - button_w - kRowGap;
    if (hk.capturing) {
        // The wrap position is in window coordinates, hence GetCursorPosX rather than the screen
        // position in `start`.
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + label_w);
        label_text("Appuie sur la touche ou la combinaison…", font, Color{63, 212, 166});
        ImGui::PopTextWrapPos();
    } else {
        label_text(styled_text(hk.current.label, font, kText, label_w).text, font, kText);
    }
    // Must be read before the button is submitted, since the button then becomes the last item.
    float label_bottom = ImGui::GetItemRectMax().y;
    ImGui::SetCursorScreenPos({start.x + avail - button_w, start.y});
    bool clicked = theme_button(text, ButtonStyle::SECONDARY).clicked;
    // A prompt wrapped over several lines can reach lower than the button. The cursor then moves
    // below the label so that the hints do not overlap it.
    if (ImGui::GetItemRectMax().y < label_bottom) {
        ImGui::SetCursorScreenPos({start.x, label_bottom});
        ImGui::Dummy({0, 0});
    }
    if (!clicked) return;
    if (hk.capturing) {
        // Cancelling leaves hk.current untouched and hands the same combination to
        // set_marker_hotkey again. If that fails, the error is stored in hk.error, which
        // shortcut_hints shows from then on.
        hk.capturing = false;
        auto again = set_marker_hotkey(hk, hk.current.combination());
        if (!again.ok()) hk.error = again.error();
    } else {
        // The keys are taken from now on, before the next frame reaches the toolkit.
        panel.begin_shortcut_capture();
    }
    // Runs for both starting and cancelling, so a message from an earlier capture does not show up
    // in the next one.
    panel.shortcut_status.reset();
}

// During a capture only one hint appears: the status message if there is one, otherwise the key
// rules. Outside a capture, a registration error replaces the usual explanation, and the note
// about the launch variable is added below either of them.
void shortcut_hints(const SettingsFields& panel) {
    const HotkeyState& hk = panel.hotkey;
    if (hk.capturing) {
        if (panel.shortcut_status)
            coloured_hint(*panel.shortcut_status, kAmber);
        else
            coloured_hint(
                "Échap pour annuler. Les touches de fonction (F1…F24) marchent seules ; "
                "une lettre ou un chiffre demande Ctrl, Alt ou Cmd.",
                kNote);
        return;
    }
    if (hk.error)
        coloured_hint(fmt::format("Raccourci indisponible ({}). Choisis-en un autre ; le bouton "
                                  "Marquer reste utilisable.",
                                  *hk.error),
                      kAmber);
    else
        coloured_hint(
            "Pendant une prise en session, ce raccourci pose un signet dans la review, "
            "même depuis le jeu.",
            kNote);
    if (panel.marker_key_locked) coloured_hint("Imposé au lancement par MW_MARKER_KEY.", kNote);
}

// Shown only when there is a session and upload_indicator returns something for it; otherwise the
// block takes no space at all.
void players_block(const SettingsFields& panel) {
    const auto& tr = panel.session;
    if (!tr.session || !upload_indicator(tr)) return;
    ImGui::Dummy({0, 4});
    section_heading(fmt::format("Joueurs · {}", tr.session->participants.size()));
    std::string names;
    for (const auto& p : tr.session->participants) {
        if (!names.empty()) names += ", ";
        names += p.is_host ? p.username + " (hôte)" : p.username;
    }
    ImGui::PushTextWrapPos(0);
    label_text(names, font_for(FontFace::Regular, 13), {230, 214, 218});
    ImGui::PopTextWrapPos();
}

}  // namespace

// `locked` is computed once at the top, so each BeginDisabled is matched by its EndDisabled even
// if the engine state is updated elsewhere during the frame.
void settings_panel(const SettingsFields& panel) {
    bool locked = panel.engine_state == RecordingState::Recording ||
                  panel.engine_state == RecordingState::Stopping;
    float width = std::floor(ImGui::GetContentRegionAvail().x);
    bool changed = false;

    // Taken before the heading moves the cursor, so that "Verrouillé" can be painted at the right
    // end of the heading's own line.
    ImVec2 row = ImGui::GetCursorScreenPos();
    section_heading("Vidéo");
    if (locked) {
        ImVec2 after = ImGui::GetCursorScreenPos();
        Galley g = layout_text("Verrouillé", font_for(FontFace::Regular, 12), kNote);
        paint_galley(ImGui::GetWindowDrawList(), {row.x + width - g.size.x, row.y}, g);
        ImGui::SetCursorScreenPos(after);
    }
    if (locked) ImGui::BeginDisabled();
    source_picker(panel, width, !locked, changed);
    quality_control(panel, !locked, changed);
    // Drawn after the quality bar, so a profile clicked in this frame is already reflected in the
    // summary.
    label_text(quality_summary(panel.choices), font_for(FontFace::Mono, 12), kNote);
    if (locked) ImGui::EndDisabled();

    ImGui::Dummy({0, 8});
    section_heading("Audio");
    // Two separate statements on purpose: joining the calls with || would skip drawing the second
    // row whenever the first one reports a change.
    if (audio_source_row(panel.audio, 0, locked)) changed = true;
    if (audio_source_row(panel.audio, 1, locked)) changed = true;

    ImGui::Dummy({0, 8});
    section_heading("Sortie");
    if (locked) ImGui::BeginDisabled();
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4({230, 214, 218}));
    // (36 - 14) / 2 gives 11 px above and below a 14 px text, which makes the field as tall as the
    // 36 px source picker. text_field reads this padding as its starting value, so it must be
    // pushed before the call.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        {10, std::max(ImGui::GetStyle().FramePadding.y, (36 - 14) / 2.0f)});
    ImGui::SetNextItemWidth(width);
    text_field("##output-dir", panel.output_dir_text);
    // Leaving the field sends the folder again even unchanged: the engine checks it anew.
    if (ImGui::IsItemDeactivated()) {
        // Only the copy that goes into the choices is trimmed; the text in the field stays as
        // typed.
        panel.choices.output_dir = trim_folder_text(panel.output_dir_text);
        changed = true;
    }
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    if (locked) ImGui::EndDisabled();
    small_text(panel.session.session ? "MP4 conservé sur le disque · envoi automatique"
                                     : "MP4 conservé sur le disque",
               kWeak);

    ImGui::Dummy({0, 8});
    section_heading("Raccourci signet");
    shortcut_row(panel);
    shortcut_hints(panel);
    players_block(panel);

    // One send covers everything that changed in this frame, after all the controls have written
    // their values.
    if (changed) send_choices_to_engine(panel.choices_link);
}

}  // namespace trevalon::ui
