#include "trevalon/ui/ground/toolkit_input.h"

#include <imgui_internal.h>

#include <climits>

namespace trevalon::ui {

namespace {

// GLFW's key numbers of the left and right modifier keys.
struct ModifierKeys {
    int bit, left, right;
};
constexpr ModifierKeys kModifierKeys[] = {
    {kModShift, 340, 344},
    {kModControl, 341, 345},
    {kModAlt, 342, 346},
    {kModSuper, 343, 347},
};

// The tab stop that showed the focus ring, and in which frame.
struct Ringed {
    const ImGuiContext* context = nullptr;
    int frame = -1;
    ImGuiID id = 0;
} g_ringed;

}  // namespace

void sync_modifiers(ImGuiIO& io, int mods, int own_key) {
    for (const ModifierKeys& m : kModifierKeys) {
        if (own_key == m.left || own_key == m.right) continue;
        bool held = (mods & m.bit) != 0;
        bool down = io.KeysDown[m.left] || io.KeysDown[m.right];
        if (!held && down) io.KeysDown[m.left] = io.KeysDown[m.right] = false;
        if (held && !down) io.KeysDown[m.left] = true;
    }
    io.KeyShift = io.KeysDown[340] || io.KeysDown[344];
    io.KeyCtrl = io.KeysDown[341] || io.KeysDown[345];
    io.KeyAlt = io.KeysDown[342] || io.KeysDown[346];
    io.KeySuper = io.KeysDown[343] || io.KeysDown[347];
}

int tab_stop_flags() {
    // Tabbing activates such an item for text input only, which a button ignores.
    return ImGuiItemFlags_Inputable;
}

void tab_stop_added(unsigned id, bool ringed) {
    ImGuiContext& g = *GImGui;
    // The toolkit keeps its focus highlight off after tabbing to an input item, and Space
    // acts only while it shows.
    if (id != 0 && g.NavJustMovedToId == id) g.NavDisableHighlight = false;
    if (ringed) g_ringed = {&g, g.FrameCount, id};
}

void tab_from_focused_item() {
    ImGuiContext& g = *GImGui;
    bool from_ring = g_ringed.context == &g && g_ringed.frame == g.FrameCount - 1 &&
                     g_ringed.id != 0 && g_ringed.id == g.NavId;
    if (from_ring) g.NavDisableHighlight = false;
    if (!g.NavMoveScoringItems || !(g.NavMoveFlags & ImGuiNavMoveFlags_Tabbing)) return;
    if (g.NavTabbingDir == 0 && from_ring) {
        g.NavTabbingDir = +1;
        g.NavTabbingCounter = INT_MAX;
    }
}

}  // namespace trevalon::ui
