/*
 * Gives the rest of the program the fonts and images linked into it, each as the address of a byte
 * array paired with its size.
 */
#include "trevalon/ui/look/embedded_assets.h"

// One use declares two symbols: asset_logo_png also brings asset_logo_png_size. The array is
// declared without a bound, so sizeof could not supply the length.
#define TREVALON_ASSET(symbol)           \
    extern const unsigned char symbol[]; \
    extern const std::size_t symbol##_size;
// Declared outside the namespace because the names must match global symbols at link time.
TREVALON_ASSET(asset_saira_regular)
TREVALON_ASSET(asset_saira_semibold)
TREVALON_ASSET(asset_saira_condensed_bold)
TREVALON_ASSET(asset_jetbrains_mono)
TREVALON_ASSET(asset_dejavu_sans)
TREVALON_ASSET(asset_logo_png)
TREVALON_ASSET(asset_icon_png)
#undef TREVALON_ASSET

namespace trevalon::ui::assets {

Bytes saira_regular() {
    return {asset_saira_regular, asset_saira_regular_size};
}
Bytes saira_semibold() {
    return {asset_saira_semibold, asset_saira_semibold_size};
}
Bytes saira_condensed_bold() {
    return {asset_saira_condensed_bold, asset_saira_condensed_bold_size};
}
Bytes jetbrains_mono() {
    return {asset_jetbrains_mono, asset_jetbrains_mono_size};
}
Bytes dejavu_sans() {
    return {asset_dejavu_sans, asset_dejavu_sans_size};
}
Bytes logo_png() {
    return {asset_logo_png, asset_logo_png_size};
}
Bytes icon_png() {
    return {asset_icon_png, asset_icon_png_size};
}

}  // namespace trevalon::ui::assets
