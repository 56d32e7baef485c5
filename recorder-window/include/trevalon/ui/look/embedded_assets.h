// Files compiled into the binary at build time (fonts, logo, icon).
#pragma once

#include <cstddef>
#include <span>

namespace trevalon::ui::assets {

using Bytes = std::span<const unsigned char>;

Bytes saira_regular();
Bytes saira_semibold();
Bytes saira_condensed_bold();
Bytes jetbrains_mono();
Bytes dejavu_sans();  // fallback for glyphs the others lack
Bytes logo_png();
Bytes icon_png();

}  // namespace trevalon::ui::assets
