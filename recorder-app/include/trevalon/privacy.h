// The user's home folder and its replacement by "~" in texts that leave the machine.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trevalon {

// HOME when set and valid UTF-8, else USERPROFILE; shorter than 4 bytes counts as none.
std::optional<std::string> home_dir();

// Every occurrence of the home folder replaced by "~", left to right, never overlapping.
std::string redact_home(std::string_view text, const std::optional<std::string>& home);

// The recent log lines, oldest first, with the home folder found now replaced.
std::vector<std::string> redacted_log_snapshot();

}  // namespace trevalon
