// The window's fonts: Saira instances and JetBrains Mono, each with DejaVu merged in for the
// glyphs it lacks, baked at the sizes and letter spacings the widgets draw with. Characters
// none of them has come from the desktop's fonts, added to the atlas between two frames.
#pragma once

#include <imgui.h>

#include <string_view>

#include "recorder_support/clock.h"

namespace trevalon::ui {

enum class FontFace { Regular, SemiBold, CondensedBold, Mono };

struct FontChoice {
    ImFont* font = nullptr;
    float size = 0;  // the size to draw at (the baked one unless no variant matched)
};

// Adds every variant to the context's atlas and builds it; "saira-400" 14 becomes the
// default font. Called once before the first frame.
void install_fonts(ImGuiIO& io);

// The baked variant of that face, size and extra letter spacing; else the face's variant of
// the nearest size, drawn scaled until the next rebuild bakes the one asked for.
FontChoice font_for(FontFace face, float size, float letter_spacing = 0);

// A text about to be shown: its characters that no font of the atlas has are looked up in
// the desktop's fonts at the next rebuild. Cheap for text seen before.
void note_text(std::string_view utf8);

// Between two frames: adds what was asked for since the last build (characters, variants)
// and rebuilds the atlas, at most once a second. True when it did: the renderer must make
// its font texture again.
bool refresh_fonts(ImGuiIO& io, recorder_support::Instant now);

}  // namespace trevalon::ui
