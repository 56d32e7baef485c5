// How the painted widgets take a place in the layout and sense the pointer and focus.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include "trevalon/ui/ground/toolkit_input.h"
#include "trevalon/ui/look/paint.h"
#include "trevalon/ui/widgets/widgets.h"

namespace trevalon::ui::detail {

inline bool return_pressed() {
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
           ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
}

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
    // A disabled widget is no item of the keyboard's focus order.
    if (!ImGui::ItemAdd(bb, interactive && p.enabled ? p.id : 0, nullptr,
                        interactive && p.enabled ? tab_stop_flags() : 0))
        return p;
    p.visible = true;
    p.min = bb.Min;
    p.max = bb.Max;
    snap_rect(p.min, p.max);
    if (interactive && p.enabled) {
        bool held = false;
        p.response.clicked = ImGui::ButtonBehavior(bb, p.id, &p.response.hovered, &held, flags);
        p.has_focus = g.NavId == p.id;
        bool by_keys = keyboard_navigation();  // read in every frame, a Tab's one included
        p.response.focused = p.has_focus && by_keys;
        tab_stop_added(p.id, p.response.focused);
        // Return acts on the button that shows the focus ring, as Space does.
        if (p.response.focused && g.ActiveId == 0 && return_pressed()) p.response.clicked = true;
    } else {
        p.response.hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
    }
    return p;
}

inline ImVec2 centre(const Placed& p) {
    return {(p.min.x + p.max.x) * 0.5f, (p.min.y + p.max.y) * 0.5f};
}

}  // namespace trevalon::ui::detail
