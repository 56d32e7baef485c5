// The program's name and version, as logged at start-up and sent with reports.
#pragma once

#include <string_view>

namespace trevalon {

inline constexpr std::string_view kProgramName = "Morwick Companion";
inline constexpr std::string_view kVersion = "0.4.1";

}  // namespace trevalon
