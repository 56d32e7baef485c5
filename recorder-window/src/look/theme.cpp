/*
 * Gives the ImGui interface its fonts, spacing and colours. install_theme loads the fonts and then
 * applies the style; apply_style starts from ImGui's dark colours and overrides them from the
 * palette. Palette colours go through to_vec4, except where a slot needs an alpha of its own.
 */
#include "trevalon/ui/look/theme.h"

#include "trevalon/ui/look/fonts.h"
#include "trevalon/ui/look/palette.h"

namespace trevalon::ui {

// Dividing alone would darken translucent colours, because ImGui multiplies by alpha when it
// blends. {64, 64, 64, 128} first becomes {128, 128, 128, 128}, then about 0.5 in each component.
ImVec4 to_vec4(Color c) {
    Color s = straight_alpha(c);
    return {s.r / 255.0f, s.g / 255.0f, s.b / 255.0f, s.a / 255.0f};
}

void apply_style(ImGuiStyle& style) {
    namespace p = palette;
    // Must come before the colour assignments, which it would otherwise overwrite. Slots not
    // assigned below keep its dark values.
    ImGui::StyleColorsDark(&style);

    style.ItemSpacing = {8, 8};
    style.FramePadding = {12, 8};
    style.WindowPadding = {16, 16};
    style.ItemInnerSpacing = {8, 8};  // a check box's icon and its text
    style.WindowRounding = style.ChildRounding = style.FrameRounding = 0;
    style.PopupRounding = style.ScrollbarRounding = style.GrabRounding = style.TabRounding = 0;
    style.WindowBorderSize = 1;
    style.FrameBorderSize = 1;
    style.PopupBorderSize = 1;
    style.ChildBorderSize = 0;
    style.DisabledAlpha = 0.5f;

    ImVec4* c = style.Colors;
    c[ImGuiCol_Text] = to_vec4(p::kText);
    // Reads the channels without straight_alpha, which is exact only while kText is opaque.
    c[ImGuiCol_TextDisabled] =
        ImVec4(p::kText.r / 255.0f, p::kText.g / 255.0f, p::kText.b / 255.0f, 0.6f);
    c[ImGuiCol_WindowBg] = c[ImGuiCol_ChildBg] = c[ImGuiCol_PopupBg] = to_vec4(p::kCardFill);
    c[ImGuiCol_Border] = to_vec4(p::kNoticeStroke);
    c[ImGuiCol_BorderShadow] = to_vec4(p::kTransparent);
    c[ImGuiCol_FrameBg] = to_vec4(p::kDeep);
    c[ImGuiCol_FrameBgHovered] = to_vec4(p::kHoverFill);
    c[ImGuiCol_FrameBgActive] = to_vec4(p::kHoverFill);
    c[ImGuiCol_TitleBg] = c[ImGuiCol_TitleBgActive] = c[ImGuiCol_TitleBgCollapsed] =
        to_vec4(p::kDeep);
    c[ImGuiCol_MenuBarBg] = to_vec4(p::kCardFill);
    c[ImGuiCol_ScrollbarBg] = to_vec4(p::kDeep);
    c[ImGuiCol_ScrollbarGrab] = to_vec4(p::kTrack);
    c[ImGuiCol_ScrollbarGrabHovered] = to_vec4(p::kHoverFill);
    c[ImGuiCol_ScrollbarGrabActive] = to_vec4(p::kBorder);
    c[ImGuiCol_CheckMark] = to_vec4(p::kText);
    c[ImGuiCol_SliderGrab] = to_vec4(p::kText);
    c[ImGuiCol_SliderGrabActive] = to_vec4(p::kGreen);
    // With no fill at rest, a button is marked out by the one-point frame border set above until
    // it is hovered or pressed.
    c[ImGuiCol_Button] = to_vec4(p::kTransparent);  // weak background at rest
    c[ImGuiCol_ButtonHovered] = to_vec4(p::kHoverFill);
    c[ImGuiCol_ButtonActive] = to_vec4(p::kHoverFill);
    c[ImGuiCol_Header] = to_vec4(p::kSelection);
    c[ImGuiCol_HeaderHovered] = to_vec4(p::kHoverFill);
    c[ImGuiCol_HeaderActive] = to_vec4(p::kSelection);
    // One colour for all three states, so a separator does not react to the pointer.
    c[ImGuiCol_Separator] = c[ImGuiCol_SeparatorHovered] = c[ImGuiCol_SeparatorActive] =
        to_vec4(p::kCardBorder);
    // Hides the grip in every state without turning resizing off.
    c[ImGuiCol_ResizeGrip] = c[ImGuiCol_ResizeGripHovered] = c[ImGuiCol_ResizeGripActive] =
        to_vec4(p::kTransparent);
    c[ImGuiCol_TextSelectedBg] = to_vec4(p::kSelection);
    c[ImGuiCol_NavHighlight] = to_vec4(p::kTeal);
    c[ImGuiCol_TableRowBgAlt] = to_vec4(p::kCardFill);
    c[ImGuiCol_ModalWindowDimBg] = ImVec4(0, 0, 0, 0.6f);
}

// install_fonts clears the atlas, so ImFont pointers taken from it earlier become invalid. Call
// this outside a frame, since ImGui locks the atlas during one.
void install_theme(ImGuiIO& io, ImGuiStyle& style) {
    install_fonts(io);
    apply_style(style);
}

}  // namespace trevalon::ui
