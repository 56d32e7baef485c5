// Pixel probes shared by the window tests: where text lies in a screenshot, and where the
// bottom panel and a dialog's frame are.
#pragma once

#include <string>

#include "desktop_fixtures/window_driver.h"

namespace trevalon_test {

// Text on the window's dark fills: any of its light text colours, smoothing's faint edge
// left out.
inline bool ink(desktop_fixtures::Rgb c) {
    return c.r > 100 || c.g > 100 || c.b > 100;
}

// The box of the pixels of [x0, x1) × [y0, y1) that `accept` takes.
template <typename Accept>
desktop_fixtures::Box ink_box(const desktop_fixtures::Screenshot& s, int x0, int y0, int x1, int y1,
                              Accept&& accept) {
    desktop_fixtures::Box b;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (accept(s.at(x, y))) b.add(x, y);
    return b;
}

// The top bar's state chip once it says "Prêt" (its fill at y 28): its left edge, -1 before.
// "Signaler un bug" stands 16 px left of it. The chip's earlier states are wider and the whole
// group moves when it changes, so a click placed before would land elsewhere.
inline int ready_chip_left(const desktop_fixtures::Screenshot& s) {
    for (int x = 600; x < s.width; ++x)
        if (s.is(x, 28, {19, 40, 38})) return x;
    return -1;
}

// For wait_for: true once the top bar holds no red "Se connecter à Morwick" and its "Prêt"
// chip stands where it stood in the shot before; `chip` then holds its left edge.
inline auto signed_in_chip_settled(int& chip) {
    chip = -1;
    return [&chip](const desktop_fixtures::Screenshot& s) {
        const desktop_fixtures::Rgb sign_in_red{255, 59, 92};
        const int now = ready_chip_left(s);
        const bool settled =
            now > 0 && now == chip && s.count(600, 0, s.width, 56, sign_in_red) == 0;
        chip = now;
        return settled;
    };
}

// The bottom panel: 76 high along the window's bottom edge.
constexpr int kBottomPanelHeight = 76;
inline int bottom_panel_top(const desktop_fixtures::Screenshot& s) {
    return s.height - kBottomPanelHeight;
}

// How far the middle of `b` lies from the bottom panel's middle, in half pixels.
inline int off_bottom_centre(const desktop_fixtures::Screenshot& s,
                             const desktop_fixtures::Box& b) {
    return (b.y0 + b.y1 + 1) - (2 * bottom_panel_top(s) + kBottomPanelHeight);
}

inline std::string describe(const desktop_fixtures::Box& b) {
    // Appended piece by piece: GCC 12 at -O3 warns falsely on "literal" + std::string.
    std::string out;
    const char* parts[] = {"(", ", ", ")-(", ", "};
    const int values[] = {b.x0, b.y0, b.x1, b.y1};
    for (int i = 0; i < 4; ++i) {
        out += parts[i];
        out += std::to_string(values[i]);
    }
    out += ')';
    return out;
}

// A modal dialog's frame, `width` wide in the window's middle: the box of its 1-pixel
// border (74,50,58), found by its bottom edge (the red strip covers its top edge) and its
// left side; empty while none shows.
inline desktop_fixtures::Box dialog_frame(const desktop_fixtures::Screenshot& s, int width) {
    const desktop_fixtures::Rgb border{74, 50, 58};
    desktop_fixtures::Box bottom = s.find_runs(
        s.width / 2 - width / 2 - 4, 0, s.width / 2 + width / 2 + 4, s.height, border, width - 8);
    if (bottom.width() != width) return {};
    int top = bottom.y1;
    while (top > 0 && s.is(bottom.x0, top - 1, border)) --top;
    if (bottom.y1 - top < 100) return {};
    desktop_fixtures::Box b;
    b.add(bottom.x0, top);
    b.add(bottom.x1, bottom.y1);
    return b;
}

// Everything light inside a dialog's frame below its red strip (its text, its light
// buttons); its margins of 24 keep all of it 24 inside the border on both sides.
inline desktop_fixtures::Box dialog_ink(const desktop_fixtures::Screenshot& s,
                                        const desktop_fixtures::Box& frame) {
    return ink_box(s, frame.x0 + 1, frame.y0 + 1 + 4, frame.x1, frame.y1, ink);
}

}  // namespace trevalon_test
