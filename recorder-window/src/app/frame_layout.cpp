/*
 * Draws one frame of the main window as a set of fixed ImGui panels. draw_frame reads the app
 * state, has compute_layout turn it and the display size into rectangles, then calls panel once
 * for each rectangle that exists. panel owns the window setup, fill, separator and margins, and
 * hands the inner size to a callback that draws the real content. The central area keeps its
 * measured bottom height in ImGui storage from one frame to the next, so its split follows its
 * content. The layout is returned to the caller at the end.
 */
#include "trevalon/ui/app/frame_layout.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>

#include "trevalon/ui/app/app.h"
#include "trevalon/ui/app/panel_fields.h"
#include "trevalon/ui/dialogs/bug_report.h"
#include "trevalon/ui/dialogs/quit_dialog.h"
#include "trevalon/ui/ground/repaint.h"
#include "trevalon/ui/look/paint.h"
#include "trevalon/ui/look/theme.h"
#include "trevalon/ui/panels/audio_panel.h"
#include "trevalon/ui/panels/layout.h"
#include "trevalon/ui/panels/live_preview.h"
#include "trevalon/ui/panels/markers_list.h"
#include "trevalon/ui/panels/recording_card.h"
#include "trevalon/ui/panels/session_panel.h"
#include "trevalon/ui/panels/settings_panel.h"
#include "trevalon/ui/panels/top_bar.h"

namespace trevalon::ui {

namespace {

// Serves both as the starting height before anything has been measured and as the floor for later
// measurements.
constexpr float kSubPanelMinHeight = 20;

// NoBringToFrontOnFocus keeps a clicked panel from rising above an open dialog.
constexpr ImGuiWindowFlags kPanelFlags =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
    ImGuiWindowFlags_NoScrollbar;
// A panel that comes and goes (the side panels around a take, the banner) must not take the
// keyboard from an open dialog, where the user may be typing, when it shows again.
constexpr ImGuiWindowFlags kShownAgainFlags = kPanelFlags | ImGuiWindowFlags_NoFocusOnAppearing;

// The side of the panel that gets the 1 px line; None leaves the fill bare.
enum class Edge { Top, Bottom, Left, Right, None };

// The order is left, right, top, bottom, so {20, 20, 0, 0} insets the sides only.
struct Margin {
    float left, right, top, bottom;
};

// A fixed panel: its fill, its separator on the inner edge, its margins.
template <typename Fn>
void panel(const char* id, const Rect& r, Color fill, Margin m, Edge separator, bool scroll,
           Fn&& contents, ImGuiWindowFlags flags = kPanelFlags) {
    // Position and size are set again on each call, so the panel follows the layout when the
    // display size changes.
    ImGui::SetNextWindowPos({r.x, r.y});
    ImGui::SetNextWindowSize({r.w, r.h});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    // The fill is ours, not the toolkit's window background: fill_rect paints it cheaply.
    ImGui::PushStyleColor(ImGuiCol_WindowBg, to_vec4(palette::kTransparent));
    ImGui::Begin(id, nullptr, flags);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImVec2 min{r.x, r.y}, max{r.right(), r.bottom()};
    fill_rect(dl, min, max, fill);
    // The line lies inside the rectangle, on its first or last pixel row or column, so it takes no
    // room from the neighbouring panel.
    switch (separator) {
        case Edge::Top:
            fill_rect(dl, min, {max.x, min.y + 1}, palette::kCardBorder);
            break;
        case Edge::Bottom:
            fill_rect(dl, {min.x, max.y - 1}, max, palette::kCardBorder);
            break;
        case Edge::Left:
            fill_rect(dl, min, {min.x + 1, max.y}, palette::kCardBorder);
            break;
        case Edge::Right:
            fill_rect(dl, {max.x - 1, min.y}, max, palette::kCardBorder);
            break;
        case Edge::None:
            break;
    }
    ImGui::SetCursorScreenPos({r.x + m.left, r.y + m.top});
    // The floor of 1 matters because BeginChild reads a size of 0 as "the remaining space" and a
    // negative one as an offset from it; a panel smaller than its margins would otherwise get a
    // wrong size.
    ImVec2 inner{std::max(r.w - m.left - m.right, 1.0f), std::max(r.h - m.top - m.bottom, 1.0f)};
    ImGui::PushStyleColor(ImGuiCol_ChildBg, to_vec4(palette::kTransparent));
    ImGui::BeginChild(id, inner, false,
                      scroll ? ImGuiWindowFlags_None : ImGuiWindowFlags_NoScrollbar);
    // The callback runs inside the child window, so its cursor starts at the margin and its
    // drawing is clipped to the inner area.
    contents(inner);
    ImGui::EndChild();
    ImGui::PopStyleColor();
    ImGui::End();
    ImGui::PopStyleColor();
    // Matches the two style variables pushed before Begin; a push added above needs its pop here,
    // or the style leaks into later windows.
    ImGui::PopStyleVar(2);
}

// Since this window's recording started; 0 when the clock went backwards.
std::optional<std::chrono::nanoseconds> take_elapsed(const App& app,
                                                     recorder_support::Instant now) {
    // Both conditions are needed: without a start time there is nothing to subtract from, and
    // outside the Recording state a leftover start time must not count.
    if (app.engine_state != recorder_engine::RecordingState::Recording || !app.recording_started_at)
        return std::nullopt;
    return std::max<std::chrono::nanoseconds>(now - *app.recording_started_at, {});
}

}  // namespace

FrameLayout draw_frame(App& app, recorder_support::Instant now) {
    ImGuiIO& io = ImGui::GetIO();
    // Read once, so that the layout, the preview and the choice of bottom sub-panel agree within
    // the frame.
    bool take = app.take_in_progress();
    FrameLayout l =
        compute_layout({io.DisplaySize.x, io.DisplaySize.y, take, app.session.session.has_value(),
                        app.quit == QuitState::CloseAfterUpload});
    const Margin row{20, 20, 0, 0};
    const Margin sixteen{16, 16, 16, 16};
    namespace p = palette;

    // A click only marks the form as open; the dialog itself is drawn by show_bug_report_dialog.
    panel("##top", l.top, p::kCardFill, row, Edge::Bottom, false, [&](ImVec2 inner) {
        if (top_bar(top_bar_fields(app), inner.x, inner.y).open_bug_report)
            open_bug_report(app.bug_report);
    });
    panel("##bottom", l.bottom, p::kCardFill, row, Edge::Top, false,
          [&](ImVec2 inner) { recording_card(recording_card_fields(app), inner.y); });
    // The banner and both side panels are optional in the layout; an empty one is skipped, and its
    // window appears anew when it returns, hence kShownAgainFlags.
    if (l.banner) {
        panel(
            "##banner", *l.banner, p::kBannerFill, row, Edge::Top, false,
            [&](ImVec2 inner) {
                ImVec2 pos = ImGui::GetCursorScreenPos();
                // The row margin has no top, so this line falls on the panel's first pixel row,
                // between the side margins.
                fill_rect(ImGui::GetWindowDrawList(), pos, {pos.x + inner.x, pos.y + 1},
                          p::kBannerLine);
                close_after_upload_banner(app.quit, inner.y);
            },
            kShownAgainFlags);
    }
    if (l.right) {
        panel(
            "##right", *l.right, p::kCardFill, {0, 0, 0, 0}, Edge::Left, true,
            [&](ImVec2) { markers_list(app.session, take_elapsed(app, now)); }, kShownAgainFlags);
    }
    if (l.left) {
        panel(
            "##left", *l.left, p::kCardFill, sixteen, Edge::Right, true,
            [&](ImVec2) { settings_panel(settings_fields(app)); }, kShownAgainFlags);
    }
    panel("##central", l.central, p::kDeep, sixteen, Edge::None, false, [&](ImVec2 inner) {
        // The bottom sub-panel takes the height its content needed last frame (at least
        // 20, plus 12 above it); the preview fills what is left.
        ImGuiStorage* storage = ImGui::GetStateStorage();
        ImGuiID key = ImGui::GetID("##central-bottom-height");
        float content_h = std::max(storage->GetFloat(key, kSubPanelMinHeight), kSubPanelMinHeight);
        // With 600 px of inner height and 150 px of content, the preview gets 600 - 150 - 12 = 438
        // px and the sub-panel starts at 450. The floor of 1 keeps the child size valid in a very
        // low window.
        float preview_h = std::max(inner.y - content_h - 12, 1.0f);
        ImGui::BeginChild("##preview", {inner.x, preview_h}, false, ImGuiWindowFlags_NoScrollbar);
        show_preview(preview_fields(app), take);
        ImGui::EndChild();
        ImGui::SetCursorPosY(preview_h + 12);
        // The group makes the whole sub-panel one item, so that GetItemRectSize after EndGroup
        // gives its full height.
        ImGui::BeginGroup();
        // The session panel takes the cloud by dereference, so app.cloud must be set whenever no
        // take is in progress.
        if (take)
            audio_panel(audio_fields(app));
        else
            session_panel(*app.cloud, app.session);
        ImGui::EndGroup();
        float measured = std::max(ImGui::GetItemRectSize().y, kSubPanelMinHeight);
        // The preview above was already drawn with the old height; without this request the wrong
        // split could stay until something else woke the window.
        if (measured != content_h) request_frame();  // settle on the new height at once
        storage->SetFloat(key, measured);
    });

    if (l.take_border) {
        // The foreground list is drawn over all windows, so the panels' fills cannot cover the
        // border.
        ImDrawList* fg = ImGui::GetForegroundDrawList();
        stroke_rect_inside(fg, {0, 0}, {l.top.w, io.DisplaySize.y}, p::kRed);
    }
    return l;
}

}  // namespace trevalon::ui
