// The window's fonts: Saira instances and JetBrains Mono, each with DejaVu merged in for the
// glyphs it lacks, baked at the sizes and letter spacings the widgets draw with.
#pragma once

#include <imgui.h>

namespace trevalon::ui {

enum class FontFace { Regular, SemiBold, CondensedBold, Mono };

struct FontChoice {
    ImFont* font = nullptr;
    float size = 0;  // the size to draw at (the baked one unless no variant matched)
};

// Adds every variant to the context's atlas; "saira-400" 14 becomes the default font.
// Called once before the first frame.
void install_fonts(ImGuiIO& io);

// The baked variant of that face, size and extra letter spacing; else the face's variant of
// the nearest size, drawn scaled. Needs install_fonts first.
FontChoice font_for(FontFace face, float size, float letter_spacing = 0);

}  // namespace trevalon::ui
