// How the painted widgets take a place in the layout and sense the pointer and focus.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include "trevalon/ui/look/paint.h"
#include "trevalon/ui/widgets/widgets.h"

namespace trevalon::ui::detail {

struct Placed {
    bool visible = false;
    bool enabled = true;
    ImGuiID id = 0;
    ImVec2 min, max;         // snapped
    bool has_focus = false;  // the focused item, even when ImGui hides the highlight
    Response response;
};

// Allocates `size` at the cursor. With `interactive` an enabled widget senses clicks and
// keyboard focus; otherwise only the hover.
inline Placed place(const char* id_text, ImVec2 size, bool interactive,
                    ImGuiButtonFlags flags = 0) {
    ImGuiContext& g = *GImGui;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    Placed p;
    if (window->SkipItems) return p;
    p.id = window->GetID(id_text);
    p.enabled = (g.CurrentItemFlags & ImGuiItemFlags_Disabled) == 0;
    ImVec2 pos = window->DC.CursorPos;
    ImRect bb(pos, {pos.x + size.x, pos.y + size.y});
    ImGui::ItemSize(size);
    if (!ImGui::ItemAdd(bb, interactive ? p.id : 0)) return p;
    p.visible = true;
    p.min = bb.Min;
    p.max = bb.Max;
    snap_rect(p.min, p.max);
    if (interactive && p.enabled) {
        bool held = false;
        p.response.clicked = ImGui::ButtonBehavior(bb, p.id, &p.response.hovered, &held, flags);
        p.has_focus = g.NavId == p.id;
        p.response.focused = p.has_focus && keyboard_navigation();
    } else {
        p.response.hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
    }
    return p;
}

inline ImVec2 centre(const Placed& p) {
    return {(p.min.x + p.max.x) * 0.5f, (p.min.y + p.max.y) * 0.5f};
}

}  // namespace trevalon::ui::detail
