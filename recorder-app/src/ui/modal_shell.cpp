/*
 * Draws a centred modal popup around a body given by the caller, who owns the open flag. Each
 * frame the flag is compared with ImGui's own popup state, and the popup is opened, drawn or
 * closed to match. Escape or a click outside is only reported, through the return value.
 */
#include "trevalon/ui/modal_shell.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>

#include "trevalon/ui/paint.h"
#include "trevalon/ui/repaint.h"
#include "trevalon/ui/theme.h"
#include "trevalon/ui/widgets.h"

namespace trevalon::ui {

namespace p = palette;

namespace {

// The toolkit fades the backdrop in by the time between frames: while it runs the next frame
// must come by itself, and once it is done nothing more is asked for.
void keep_fading() {
    if (GImGui->DimBgRatio < 1.0f) request_frame_after(std::chrono::milliseconds(16));
}

}  // namespace

// True asks for dismissal but closes nothing: the popup goes at the first call made with open
// false, so the caller must keep calling after clearing its flag.
bool modal_shell(const char* id, bool open, float width, std::string_view kicker,
                 std::string_view title, const std::function<void()>& body) {
    bool is_open = ImGui::IsPopupOpen(id);
    if (!open && !is_open) return false;
    if (open && !is_open) ImGui::OpenPopup(id);
    ImGuiIO& io = ImGui::GetIO();
    // The pivot of one half puts the window's middle, not its corner, at the centre, whatever
    // height the body gives it.
    ImGui::SetNextWindowPos({io.DisplaySize.x / 2, io.DisplaySize.y / 2}, ImGuiCond_Always,
                            {0.5f, 0.5f});
    ImGui::SetNextWindowSize({width, 0});
    ImGui::PushStyleColor(ImGuiCol_ModalWindowDimBg, to_vec4({8, 4, 6, 180}));
    ImGui::PushStyleColor(ImGuiCol_PopupBg, to_vec4(p::kCardFill));
    ImGui::PushStyleColor(ImGuiCol_Border, to_vec4(p::kBorder));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {24, 24});
    ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 1);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {10, 12});
    bool dismiss = false;
    if (ImGui::BeginPopupModal(id, nullptr,
                               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_AlwaysAutoResize)) {
        if (!open) {
            ImGui::CloseCurrentPopup();
        } else {
            keep_fading();
            Galley k = caps_text(kicker, 12, p::kWeak);
            ImVec2 at = ImGui::GetCursorScreenPos();
            ImGui::Dummy(k.size);
            paint_galley(ImGui::GetWindowDrawList(), at, k);
            display_text(title, 22);
            body();
            ImVec2 min = ImGui::GetWindowPos();
            ImVec2 max{min.x + ImGui::GetWindowSize().x, min.y + ImGui::GetWindowSize().y};
            ImVec2 m = io.MousePos;
            // The right and bottom edges count as outside: a window at x = 100, 400 wide, holds
            // 100 up to but not including 500.
            bool outside = m.x < min.x || m.y < min.y || m.x >= max.x || m.y >= max.y;
            dismiss = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false) ||
                      (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && outside);
        }
        ImGui::EndPopup();
    }
    // Outside the if, since the pushes above happen even when the popup is not drawn.
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(3);
    return dismiss;
}

}  // namespace trevalon::ui
