// The window's look, installed once at start: fonts, the dark colours, spacing and square
// corners of every ordinary widget.
#pragma once

#include <imgui.h>

#include "trevalon/ui/look/palette.h"

namespace trevalon::ui {

// Fonts (install_fonts), then the dark style with the palette's colours and the spacing.
void install_theme(ImGuiIO& io, ImGuiStyle& style);

// The style part alone (tests check it without building fonts).
void apply_style(ImGuiStyle& style);

// ImGui's float colour of a palette colour, straight alpha as Color::packed.
ImVec4 to_vec4(Color c);

}  // namespace trevalon::ui
