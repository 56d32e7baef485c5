/*
 * Puts text in capitals and shortens it to a width, working by whole code points so that no UTF-8
 * sequence is cut.
 */
#include "trevalon/ui/look/text_fit.h"

#include <locale.h>
#include <wctype.h>

#include <vector>

#include "recorder_support/text.h"

namespace trevalon::ui {

namespace {

// Created once and independent of the process's locale. If creation fails it is zero, and to_upper
// then leaves the letters as they are.
locale_t utf8_locale() {
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return loc;
}

}  // namespace

std::string to_upper(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    locale_t loc = utf8_locale();
    for (std::size_t i = 0; i < text.size();) {
        // Advances i past the code point, which is why the loop has no increment.
        char32_t c = recorder_support::next_code_point(text, i);
        if (loc != static_cast<locale_t>(0))
            c = static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), loc));
        recorder_support::append_utf8(out, c);
    }
    return out;
}

std::string elide_to_width(std::string_view text, float max_width,
                           const std::function<float(std::string_view)>& width_of) {
    if (max_width < 0) max_width = 0;
    if (width_of(text) <= max_width) return std::string(text);
    // Code-point boundaries, then the longest prefix that fits with the ellipsis.
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < text.size();) {
        recorder_support::next_code_point(text, i);
        ends.push_back(i);
    }
    // The binary search relies on a longer prefix never being narrower.
    std::size_t lo = 0, hi = ends.size();  // number of code points kept
    while (lo < hi) {
        // Rounding up keeps mid above lo, so the loop ends: lo = 2, hi = 3 tries 3, where rounding
        // down would try 2 for ever. It also keeps mid - 1 from going below zero.
        std::size_t mid = (lo + hi + 1) / 2;
        std::string candidate(text.substr(0, ends[mid - 1]));
        candidate += kEllipsis;
        if (width_of(candidate) <= max_width)
            lo = mid;
        else
            hi = mid - 1;
    }
    // With lo at 0 the ellipsis stands alone, even if it is itself wider than max_width.
    std::string out(text.substr(0, lo == 0 ? 0 : ends[lo - 1]));
    out += kEllipsis;
    return out;
}

}  // namespace trevalon::ui
