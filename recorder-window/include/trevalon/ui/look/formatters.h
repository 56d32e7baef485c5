// Numbers as the window writes them: French decimal commas.
#pragma once

#include <cstdint>
#include <string>

namespace trevalon::ui {

// Tenths rounded half away from zero: "+1,5 dB", "−30,0 dB" (U+2212), "0,0 dB".
std::string format_decimal_comma(float db);

// Mebibytes: "12" from 10 up, else one decimal "7,3"; ties to even.
std::string format_megabytes(std::uint64_t bytes);

}  // namespace trevalon::ui

namespace trevalon::ui {

// round(min(done / total, 1) × 100), half away from zero; 0 for a total of 0.
unsigned upload_percent(std::uint64_t done, std::uint64_t total);

}  // namespace trevalon::ui
