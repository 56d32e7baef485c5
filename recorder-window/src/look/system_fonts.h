// The desktop's own fonts, asked of fontconfig, for the characters the embedded fonts lack.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace trevalon::ui {

struct SystemFont {
    std::string path;
    int index = 0;  // the face inside a collection
    bool operator==(const SystemFont&) const = default;
};

// The first TrueType or OpenType font in fontconfig's sans-serif order that has `c`.
std::optional<SystemFont> system_font_with(char32_t c);

// The file's bytes, read once and kept for the program's life (the atlas reads them at
// each rebuild); empty when it cannot be read.
const std::vector<unsigned char>& system_font_bytes(const std::string& path);

}  // namespace trevalon::ui
