#include "trevalon/ui/look/paint.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>

namespace trevalon::ui {

float snap(float v, float pixels_per_point) {
    if (pixels_per_point <= 0) return v;
    return std::round(v * pixels_per_point) / pixels_per_point;
}

ImVec2 snap(ImVec2 v, float pixels_per_point) {
    return {snap(v.x, pixels_per_point), snap(v.y, pixels_per_point)};
}

void snap_rect(ImVec2& min, ImVec2& max) {
    float ppp = ImGui::GetIO().DisplayFramebufferScale.x;
    min = snap(min, ppp);
    max = snap(max, ppp);
}

namespace {
ImDrawCallback g_opaque_fill = nullptr;
// Below this many square points a shaded rectangle costs less than the extra draw command.
constexpr float kOpaqueFillMinArea = 4096;
}  // namespace

void set_opaque_fill(ImDrawCallback fill) {
    g_opaque_fill = fill;
}

void fill_rect(ImDrawList* dl, ImVec2 min, ImVec2 max, Color c) {
    if (c.a == 0 || max.x <= min.x || max.y <= min.y) return;
    // The software renderer shades and blends every pixel of a filled shape: the panels'
    // and cards' fills alone would cost it several milliseconds a frame.
    if (g_opaque_fill && c.a == 255 && (max.x - min.x) * (max.y - min.y) >= kOpaqueFillMinArea) {
        dl->PushClipRect(min, max, true);
        dl->AddCallback(g_opaque_fill,
                        reinterpret_cast<void*>(static_cast<std::uintptr_t>(c.packed())));
        dl->PopClipRect();
        return;
    }
    dl->AddRectFilled(min, max, c.packed());
}

void stroke_rect_inside(ImDrawList* dl, ImVec2 min, ImVec2 max, Color c, float width) {
    fill_rect(dl, min, {max.x, min.y + width}, c);
    fill_rect(dl, {min.x, max.y - width}, max, c);
    fill_rect(dl, {min.x, min.y + width}, {min.x + width, max.y - width}, c);
    fill_rect(dl, {max.x - width, min.y + width}, {max.x, max.y - width}, c);
}

void fill_cut_hexagon(ImDrawList* dl, ImVec2 min, ImVec2 max, float cut, Color c) {
    if (c.a == 0) return;
    if (cut <= 0) return fill_rect(dl, min, max, c);
    const ImVec2 points[6] = {
        {min.x, min.y}, {max.x - cut, min.y}, {max.x, min.y + cut},
        {max.x, max.y}, {min.x + cut, max.y}, {min.x, max.y - cut},
    };
    dl->AddConvexPolyFilled(points, 6, c.packed());
}

void focus_outline(ImDrawList* dl, ImVec2 min, ImVec2 max) {
    stroke_rect_inside(dl, {min.x - 3, min.y - 3}, {max.x + 3, max.y + 3}, palette::kTeal);
}

namespace {

bool by_keyboard = false;

}  // namespace

bool keyboard_navigation() {
    static ImGuiContext* context = nullptr;
    static int frame = -1;
    ImGuiContext* now = ImGui::GetCurrentContext();
    if (now != context) {
        context = now;
        by_keyboard = false;
    }
    if (frame == ImGui::GetFrameCount()) return by_keyboard;
    frame = ImGui::GetFrameCount();
    const ImGuiIO& io = ImGui::GetIO();
    for (bool clicked : io.MouseClicked)
        if (clicked) by_keyboard = false;
    for (ImGuiKey_ key : {ImGuiKey_Tab, ImGuiKey_LeftArrow, ImGuiKey_RightArrow, ImGuiKey_UpArrow,
                          ImGuiKey_DownArrow})
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false)) by_keyboard = true;
    return by_keyboard;
}

void forget_keyboard_navigation() {
    by_keyboard = false;
}

bool keyboard_focused() {
    // Both read, so that the frame of a Tab counts it even where the focus is not yet.
    bool by_keys = keyboard_navigation();
    return ImGui::IsItemFocused() && by_keys;
}

}  // namespace trevalon::ui
