/*
 * Draws a modal dialog as two ImGui windows: a backdrop over the whole display, then a centred box
 * with a red bar, headings and the caller's body. Both are raised to the front on every frame,
 * backdrop first, so the box ends up on top. The function keeps no open state: it returns true on
 * a click outside or on Escape, and the caller must then stop calling it.
 */
#include "trevalon/ui/dialogs/modal_dialog.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <string>

#include "trevalon/ui/look/paint.h"
#include "trevalon/ui/look/theme.h"
#include "trevalon/ui/widgets/widgets.h"

namespace trevalon::ui {

namespace {

namespace p = palette;

// Premultiplied, like every colour here: to_vec4 hands it to the toolkit in straight alpha.
constexpr Color kBackdrop{7, 4, 4, 184};
// Given without alpha, unlike the backdrop.
constexpr Color kDialogBorder{74, 50, 58};

constexpr ImGuiWindowFlags kFixed = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                    ImGuiWindowFlags_NoSavedSettings |
                                    ImGuiWindowFlags_NoBringToFrontOnFocus;

}  // namespace

bool modal_dialog(const char* id, float width, std::string_view kicker, std::string_view title,
                  const std::function<void(float)>& body) {
    ImGuiIO& io = ImGui::GetIO();
    bool close = false;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);

    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, to_vec4(kBackdrop));
    std::string backdrop = std::string(id) + "##backdrop";
    // Covering the display puts this window between the mouse and the panels, so clicks do not
    // reach them.
    ImGui::Begin(backdrop.c_str(), nullptr, kFixed | ImGuiWindowFlags_NoNav);
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    // A click on the box does not count, since the box is then the hovered window.
    close = ImGui::IsWindowHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();

    ImGui::SetNextWindowPos({io.DisplaySize.x / 2, io.DisplaySize.y / 2}, ImGuiCond_Always,
                            {0.5f, 0.5f});
    // Equal minimum and maximum fix the width, while the height follows the content through
    // AlwaysAutoResize.
    ImGui::SetNextWindowSizeConstraints({width, 0}, {width, FLT_MAX});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, to_vec4(p::kCardFill));
    ImGui::PushStyleColor(ImGuiCol_Border, to_vec4(kDialogBorder));
    ImGui::Begin(id, nullptr, kFixed | ImGuiWindowFlags_AlwaysAutoResize);
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    // Only on the first frame shown; taking the focus on every frame would pull it away from the
    // field being typed in.
    if (ImGui::IsWindowAppearing()) {
        ImGui::SetWindowFocus();
        forget_keyboard_navigation();
    }
    // Child windows count as well, because a multi-line field is a child window of its own. A held
    // key does not repeat.
    if (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) &&
        ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false))
        close = true;
    ImVec2 origin = ImGui::GetCursorScreenPos();
    // Vertical spacing is 0 here so that the paddings reserved with Dummy come out exact; the
    // group below sets its own 12 px.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {8, 0});
    // Over the frame's border: the window's clip would keep it 1 px inside.
    ImGui::PushClipRect(origin, {origin.x + width, origin.y + 4}, false);
    fill_rect(ImGui::GetWindowDrawList(), origin, {origin.x + width, origin.y + 4}, p::kRed);
    ImGui::PopClipRect();
    // Reserves the 4 px bar and 24 px of top padding, and holds the full width for the
    // auto-resize.
    ImGui::Dummy({width, 4 + 24});
    ImGui::SetCursorScreenPos({origin.x + 24, origin.y + 4 + 24});
    ImGui::BeginGroup();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {8, 12});
    // 24 px on either side: a 560 px dialog gives its body 512.
    float content = width - 48;
    ImGui::PushItemWidth(content);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + content);
    if (!kicker.empty()) {
        Galley g = layout_text(kicker, font_for(FontFace::CondensedBold, 13, 2), p::kRose);
        ImVec2 pos = ImGui::GetCursorScreenPos();
        ImGui::Dummy(g.size);
        paint_galley(ImGui::GetWindowDrawList(), pos, g);
    }
    {
        Galley g = layout_text(title, font_for(FontFace::CondensedBold, 28, 0.5f), p::kText);
        ImVec2 pos = ImGui::GetCursorScreenPos();
        ImGui::Dummy(g.size);
        paint_galley(ImGui::GetWindowDrawList(), pos, g);
    }
    // Runs even on the frame that closes the dialog, so a button in the body can be clicked in the
    // same call that returns true.
    body(content);
    ImGui::PopTextWrapPos();
    ImGui::PopItemWidth();
    ImGui::PopStyleVar();
    ImGui::EndGroup();
    ImGui::Dummy({width, 24});
    ImGui::PopStyleVar();
    ImGui::End();
    ImGui::PopStyleColor(2);
    // Padding, rounding and the box's border size; the backdrop's border size and both spacings
    // were popped earlier.
    ImGui::PopStyleVar(3);
    return close;
}

}  // namespace trevalon::ui
