#include "trevalon/ui/look/fonts.h"

#include <imgui_internal.h>

#include <algorithm>
#include <bitset>
#include <chrono>
#include <cmath>
#include <list>
#include <optional>
#include <vector>

#include "system_fonts.h"
#include "trevalon/ui/ground/repaint.h"
#include "trevalon/ui/look/embedded_assets.h"

namespace trevalon::ui {

namespace {

struct Variant {
    FontFace face;
    float size;
    float spacing;
    ImFont* font = nullptr;
};

// The sizes and letter spacings the widgets draw with, baked at start; one asked for later
// is baked at the next rebuild and drawn scaled from the nearest until then.
std::vector<Variant>& variants() {
    static std::vector<Variant> v = {
        {FontFace::Regular, 14, 0},
        {FontFace::Regular, 12, 0},
        {FontFace::Regular, 13, 0},
        {FontFace::SemiBold, 13, 0},
        {FontFace::SemiBold, 14, 0},
        {FontFace::SemiBold, 16, 0},
        {FontFace::SemiBold, 20, 0},
        {FontFace::SemiBold, 26, 0},
        {FontFace::CondensedBold, 12, 0},
        {FontFace::CondensedBold, 12, 2},
        {FontFace::CondensedBold, 13, 0},
        {FontFace::CondensedBold, 13, 2},
        {FontFace::CondensedBold, 14, 0},
        {FontFace::CondensedBold, 14, 2},
        {FontFace::CondensedBold, 14, 2.8f},
        {FontFace::CondensedBold, 20, 0},
        {FontFace::CondensedBold, 20, 3},
        {FontFace::CondensedBold, 28, 0.5f},
        {FontFace::Mono, 12, 0},
        {FontFace::Mono, 13, 0},
        {FontFace::Mono, 13, 1.5f},
        {FontFace::Mono, 16, 3},
    };
    return v;
}

// Baked at start: Latin with its extensions, Greek, Cyrillic, punctuation, the euro sign,
// ™ (® is Latin-1), arrows, − and ×, geometric shapes. The embedded DejaVu's other symbol
// blocks, like every other character, join the atlas when a text first shows them: all of
// them for every variant would take a 4096 × 4096 atlas.
const ImWchar kEmbeddedRanges[] = {
    0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x052F, 0x1E00, 0x1EFF, 0x2000, 0x206F, 0x20AC, 0x20AC,
    0x2122, 0x2122, 0x2190, 0x21FF, 0x2212, 0x2215, 0x25A0, 0x25FF, 0xFFFD, 0xFFFD, 0,
};

// A font and the characters taken from it, as ranges the atlas reads at each build.
struct Fallback {
    std::optional<SystemFont> font;  // none: the embedded DejaVu
    std::vector<ImWchar> ranges;
};

struct Glyphs {
    ImFontAtlas* atlas = nullptr;
    std::bitset<0x10000> seen;             // looked at already
    std::vector<ImWchar> wanted;           // none of the atlas's fonts has them
    std::vector<Variant> wanted_variants;  // asked for and not baked
    std::list<Fallback> fallbacks;         // stable addresses: the atlas keeps the ranges
    std::optional<recorder_support::Instant> last_rebuild;
};

Glyphs& glyphs() {
    static Glyphs g;
    return g;
}

constexpr auto kRebuildGap = std::chrono::seconds(1);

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

// A new font when `into` is none, else glyphs merged into it for the characters it lacks.
ImFont* add(ImFontAtlas& atlas, const unsigned char* bytes, std::size_t size, int face_index,
            const Variant& v, const ImWchar* ranges, ImFont* into) {
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;  // the bytes live in the binary or in our cache
    config.MergeMode = into != nullptr;
    config.DstFont = into;
    config.FontNo = face_index;
    config.GlyphExtraSpacing.x = v.spacing;
    config.OversampleH = 2;
    config.OversampleV = 1;
    // ImGui reads the data only; its signature is not const.
    void* data = const_cast<unsigned char*>(bytes);
    return atlas.AddFontFromMemoryTTF(data, static_cast<int>(size), v.size, &config, ranges);
}

void merge_fallback(ImFontAtlas& atlas, const Fallback& f, const Variant& v) {
    if (!f.font) {
        assets::Bytes dejavu = assets::dejavu_sans();
        add(atlas, dejavu.data(), dejavu.size(), 0, v, f.ranges.data(), v.font);
        return;
    }
    const auto& bytes = system_font_bytes(f.font->path);
    add(atlas, bytes.data(), bytes.size(), f.font->index, v, f.ranges.data(), v.font);
}

void add_variant(ImFontAtlas& atlas, Variant& v) {
    assets::Bytes face = face_bytes(v.face);
    v.font = add(atlas, face.data(), face.size(), 0, v, kEmbeddedRanges, nullptr);
    assets::Bytes dejavu = assets::dejavu_sans();
    add(atlas, dejavu.data(), dejavu.size(), 0, v, kEmbeddedRanges, v.font);
    for (const Fallback& f : glyphs().fallbacks) merge_fallback(atlas, f, v);
}

// The wanted characters from the embedded DejaVu first, then grouped by the desktop font
// that has them; those no font has stay the replacement glyph.
std::vector<Fallback> find_fallbacks(const std::vector<ImWchar>& wanted) {
    if (wanted.empty()) return {};
    std::vector<Fallback> found(1);
    for (ImWchar c : wanted) {
        found[0].ranges.push_back(c);
        found[0].ranges.push_back(c);
        auto font = system_font_with(c);
        if (!font || system_font_bytes(font->path).empty()) continue;
        auto it = std::find_if(found.begin(), found.end(),
                               [&](const Fallback& f) { return f.font == font; });
        if (it == found.end()) it = found.insert(found.end(), Fallback{*font, {}});
        it->ranges.push_back(c);
        it->ranges.push_back(c);
    }
    for (Fallback& f : found) f.ranges.push_back(0);
    return found;
}

}  // namespace

void install_fonts(ImGuiIO& io) {
    Glyphs& g = glyphs();
    g = Glyphs{};
    g.atlas = io.Fonts;
    io.Fonts->Clear();
    for (Variant& v : variants()) add_variant(*io.Fonts, v);
    io.FontDefault = variants().front().font;
    io.Fonts->Build();  // the glyph lookups of note_text need the built atlas
}

void note_text(std::string_view utf8) {
    Glyphs& g = glyphs();
    ImFont* probe = variants().front().font;
    if (probe == nullptr || g.atlas == nullptr) return;
    const char* p = utf8.data();
    const char* end = p + utf8.size();
    while (p < end) {
        if (static_cast<unsigned char>(*p) < 0x80) {  // ASCII is always in the atlas
            ++p;
            continue;
        }
        unsigned int c = 0;
        int n = ImTextCharFromUtf8(&c, p, end);
        if (n <= 0) break;
        p += n;
        // Above U+FFFF the 16-bit characters of ImGui hold only the replacement glyph.
        if (c > 0xFFFF || c == IM_UNICODE_CODEPOINT_INVALID || g.seen[c]) continue;
        g.seen[c] = true;
        if (probe->FindGlyphNoFallback(static_cast<ImWchar>(c)) == nullptr) {
            g.wanted.push_back(static_cast<ImWchar>(c));
            request_frame();
        }
    }
}

// What the user types or pastes shows in the active text field.
void note_text_field() {
    const ImGuiInputTextState& field = GImGui->InputTextState;
    if (field.ID == 0) return;
    Glyphs& g = glyphs();
    ImFont* probe = variants().front().font;
    for (int i = 0; i < field.CurLenW && i < field.TextW.Size; ++i) {
        ImWchar c = field.TextW[i];
        if (c < 0x80 || g.seen[c]) continue;
        g.seen[c] = true;
        if (probe->FindGlyphNoFallback(c) == nullptr) g.wanted.push_back(c);
    }
}

bool refresh_fonts(ImGuiIO& io, recorder_support::Instant now) {
    Glyphs& g = glyphs();
    if (g.atlas == io.Fonts && variants().front().font != nullptr) note_text_field();
    if (g.atlas != io.Fonts || (g.wanted.empty() && g.wanted_variants.empty())) return false;
    if (g.last_rebuild && now - *g.last_rebuild < kRebuildGap) {
        request_frame_after(*g.last_rebuild + kRebuildGap - now);
        return false;
    }
    std::vector<Fallback> found = find_fallbacks(g.wanted);
    g.wanted.clear();
    for (Fallback& f : found) {
        const Fallback& kept = g.fallbacks.emplace_back(std::move(f));
        for (const Variant& v : variants()) merge_fallback(*io.Fonts, kept, v);
    }
    for (const Variant& v : g.wanted_variants) add_variant(*io.Fonts, variants().emplace_back(v));
    bool changed = !found.empty() || !g.wanted_variants.empty();
    g.wanted_variants.clear();
    if (!changed) return false;
    io.Fonts->Build();
    g.last_rebuild = now;
    return true;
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
    Glyphs& g = glyphs();
    auto same = [&](const Variant& v) {
        return v.face == face && v.size == size && v.spacing == letter_spacing;
    };
    if (std::none_of(g.wanted_variants.begin(), g.wanted_variants.end(), same)) {
        g.wanted_variants.push_back({face, size, letter_spacing});
        request_frame();
    }
    return {best->font, size};
}

}  // namespace trevalon::ui
