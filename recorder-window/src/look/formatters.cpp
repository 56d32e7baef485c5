/*
 * Turns levels, byte counts and upload progress into the values and texts to display, each
 * function standing alone and keeping no state.
 */
#include "trevalon/ui/look/formatters.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace trevalon::ui {

std::string format_decimal_comma(float db) {
    // Rounding to whole tenths comes before the sign is chosen, so the sign agrees with the
    // digits: -0.04 gives "0,0 dB" without one, and 3.25 gives 33 tenths, "+3,3 dB". An infinity
    // or NaN shows as zero.
    double tenths = std::round(static_cast<double>(db) * 10.0);
    if (!std::isfinite(tenths)) tenths = 0.0;
    long long n = static_cast<long long>(tenths);
    unsigned long long magnitude = static_cast<unsigned long long>(std::llabs(n));
    std::string number = fmt::format("{},{}", magnitude / 10, magnitude % 10);
    if (n > 0) return "+" + number + " dB";
    if (n < 0) return "\u2212" + number + " dB";
    return number + " dB";
}

std::string format_megabytes(std::uint64_t bytes) {
    // The unrounded value picks the format: 2621440 bytes give "2,5", while 12.4 MiB gives "12".
    double v = static_cast<double>(bytes) / 1048576.0;
    // printf's rounding of the exact binary value: ties go to even.
    char buf[64];
    std::snprintf(buf, sizeof buf, v >= 10.0 ? "%.0f" : "%.1f", v);
    std::string text = buf;
    for (char& c : text)
        if (c == '.') c = ',';
    return text;
}

}  // namespace trevalon::ui

namespace trevalon::ui {

unsigned upload_percent(std::uint64_t done, std::uint64_t total) {
    if (total == 0) return 0;
    // The cap holds the result at 100 when done exceeds total; 2 of 3 gives 67.
    double f = std::min(static_cast<double>(done) / static_cast<double>(total), 1.0);
    return static_cast<unsigned>(std::round(f * 100.0));
}

}  // namespace trevalon::ui
