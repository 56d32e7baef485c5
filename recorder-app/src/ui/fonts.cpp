#include "trevalon/ui/fonts.h"

#include <cmath>
#include <vector>

#include "trevalon/ui/embedded_assets.h"

namespace trevalon::ui {

namespace {

struct Variant {
    FontFace face;
    float size;
    float spacing;
    ImFont* font = nullptr;
};

// The sizes the widgets use; others are drawn scaled from the nearest.
std::vector<Variant>& variants() {
    static std::vector<Variant> v = {
        {FontFace::Regular, 14, 0},       {FontFace::Regular, 12, 0},
        {FontFace::Regular, 13, 0},       {FontFace::SemiBold, 14, 0},
        {FontFace::SemiBold, 16, 0},      {FontFace::SemiBold, 20, 0},
        {FontFace::SemiBold, 26, 0},      {FontFace::CondensedBold, 13, 2},
        {FontFace::CondensedBold, 20, 3}, {FontFace::CondensedBold, 13, 0},
        {FontFace::CondensedBold, 20, 0}, {FontFace::Mono, 12, 0},
        {FontFace::Mono, 13, 0},
    };
    return v;
}

// Latin with its extensions, general punctuation (« » · … are in Latin-1 and here), the
// euro sign, arrows, the minus sign and the multiplication sign, geometric shapes.
const ImWchar kRanges[] = {0x0020, 0x024F, 0x2000, 0x206F, 0x20AC, 0x20AC, 0x2122, 0x2122, 0x2190,
                           0x21FF, 0x2212, 0x2215, 0x25A0, 0x25FF, 0xFFFD, 0xFFFD, 0};

assets::Bytes face_bytes(FontFace face) {
    switch (face) {
        case FontFace::Regular:
            return assets::saira_regular();
        case FontFace::SemiBold:
            return assets::saira_semibold();
        case FontFace::CondensedBold:
            return assets::saira_condensed_bold();
        case FontFace::Mono:
            return assets::jetbrains_mono();
    }
    return assets::saira_regular();
}

ImFont* add(ImFontAtlas& atlas, assets::Bytes bytes, float size, float spacing, bool merge) {
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;  // the bytes live in the binary
    config.MergeMode = merge;
    config.GlyphExtraSpacing.x = spacing;
    config.OversampleH = 2;
    config.OversampleV = 1;
    // ImGui reads the data only; its signature is not const.
    void* data = const_cast<unsigned char*>(bytes.data());
    return atlas.AddFontFromMemoryTTF(data, static_cast<int>(bytes.size()), size, &config, kRanges);
}

}  // namespace

void install_fonts(ImGuiIO& io) {
    io.Fonts->Clear();
    for (Variant& v : variants()) {
        v.font = add(*io.Fonts, face_bytes(v.face), v.size, v.spacing, false);
        // The merged font only fills glyphs the first one lacks.
        add(*io.Fonts, assets::dejavu_sans(), v.size, v.spacing, true);
    }
    io.FontDefault = variants().front().font;
}

FontChoice font_for(FontFace face, float size, float letter_spacing) {
    const Variant* best = nullptr;
    for (const Variant& v : variants()) {
        if (v.face != face || v.font == nullptr) continue;
        if (v.size == size && v.spacing == letter_spacing) return {v.font, size};
        bool same_spacing = v.spacing == letter_spacing;
        if (best == nullptr || (same_spacing && best->spacing != letter_spacing) ||
            (same_spacing == (best->spacing == letter_spacing) &&
             std::fabs(v.size - size) < std::fabs(best->size - size)))
            best = &v;
    }
    if (best == nullptr) return {ImGui::GetFont(), size};
    return {best->font, size};
}

}  // namespace trevalon::ui
