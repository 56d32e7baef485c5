/*
 * Finds a desktop font for a character through fontconfig and loads font files for the atlas. A
 * search tries the fonts chosen earlier, then walks fontconfig's sorted list and remembers the
 * first usable font. File contents are cached separately, by path. Both caches only grow and have
 * no lock, so calls must not overlap across threads.
 */
#include "system_fonts.h"

#include <fontconfig/fontconfig.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

namespace trevalon::ui {

namespace {

// Formats the atlas's TrueType reader understands.
bool readable(FcPattern* font) {
    // The string belongs to the pattern: it must not be freed, nor used after the pattern is gone.
    FcChar8* format = nullptr;
    if (FcPatternGetString(font, FC_FONTFORMAT, 0, &format) != FcResultMatch) return false;
    const char* f = reinterpret_cast<const char*>(format);
    return std::strcmp(f, "TrueType") == 0 || std::strcmp(f, "CFF") == 0;
}

bool has_char(FcPattern* font, char32_t c) {
    FcCharSet* set = nullptr;
    return FcPatternGetCharSet(font, FC_CHARSET, 0, &set) == FcResultMatch &&
           FcCharSetHasChar(set, static_cast<FcChar32>(c));
}

struct PatternFree {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct FontSetFree {
    void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};

// The fonts already chosen, with their characters: a text in one script asks for many
// characters that the same font has, and sorting every font of the desktop takes a while.
struct Chosen {
    SystemFont font;
    FcCharSet* chars;  // a copy, kept for the program's life
};
std::vector<Chosen>& chosen() {
    static std::vector<Chosen> list;
    return list;
}

}  // namespace

std::optional<SystemFont> system_font_with(char32_t c) {
    // An earlier choice wins even where a new sort would rank another font higher for this
    // character.
    for (const Chosen& known : chosen())
        if (FcCharSetHasChar(known.chars, static_cast<FcChar32>(c))) return known.font;
    if (!FcInit()) return std::nullopt;
    std::unique_ptr<FcPattern, PatternFree> pattern(FcPatternCreate());
    FcCharSet* wanted = FcCharSetCreate();
    FcCharSetAddChar(wanted, static_cast<FcChar32>(c));
    FcPatternAddCharSet(pattern.get(), FC_CHARSET, wanted);
    // The pattern keeps its own hold on the set, so this one can be released at once.
    FcCharSetDestroy(wanted);
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
    // fontconfig needs both substitutions before a sort: the first applies the configured rules,
    // the second fills in what is still unset.
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    std::unique_ptr<FcFontSet, FontSetFree> fonts(
        FcFontSort(nullptr, pattern.get(), FcFalse, nullptr, &result));
    if (!fonts) return std::nullopt;
    // The requested character only influences the order, so fonts without it can be listed too and
    // each one has to be checked.
    for (int i = 0; i < fonts->nfont; ++i) {
        FcPattern* font = fonts->fonts[i];
        if (!has_char(font, c) || !readable(font)) continue;
        FcChar8* file = nullptr;
        if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) continue;
        // Stays 0, the first face, when the pattern has no index.
        int index = 0;
        FcPatternGetInteger(font, FC_INDEX, 0, &index);
        SystemFont found{reinterpret_cast<const char*>(file), index};
        FcCharSet* chars = nullptr;
        FcPatternGetCharSet(font, FC_CHARSET, 0, &chars);
        // Takes a reference of its own, since the font set that owns chars is freed on return.
        chosen().push_back({found, FcCharSetCopy(chars)});
        return found;
    }
    return std::nullopt;
}

const std::vector<unsigned char>& system_font_bytes(const std::string& path) {
    static std::map<std::string, std::vector<unsigned char>> files;
    // The entry is made before the file is read, so a failed read is remembered as empty and not
    // tried again. Map nodes do not move, so references returned earlier stay valid as files are
    // added.
    auto [it, added] = files.try_emplace(path);
    if (added) {
        std::ifstream in(path, std::ios::binary);
        it->second.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return it->second;
}

}  // namespace trevalon::ui
