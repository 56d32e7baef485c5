// The window's settings file: "key=value" lines, found once at start, read whole and
// rewritten whole through a temporary file beside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "recorder_support/result.h"

namespace trevalon {

// Ordered by key, in byte order.
using Settings = std::map<std::string, std::string>;

inline constexpr const char* kMarkerShortcutKey = "marker_shortcut";
inline constexpr const char* kMarkerShortcutLabelKey = "marker_shortcut_label";

inline constexpr const char* kSettingsHeader = "# Réglages du Morwick Companion";
inline constexpr const char* kNoSettingsFolder = "aucun dossier de réglages (HOME/APPDATA absent)";

// A file bigger than this reads as empty.
inline constexpr std::uintmax_t kMaxSettingsFileSize = 1024 * 1024;

// MW_SETTINGS_FILE as it is (even empty), else $APPDATA/Morwick Companion/settings.txt, else
// $XDG_CONFIG_HOME (or ~/.config)/Morwick Companion/settings.txt; none without any of them.
std::optional<std::filesystem::path> find_settings_path();

// Never fails: a missing, unreadable, non-UTF-8, oversized or non-regular file gives an empty
// map. The later of two values of a key wins.
Settings load_settings(const std::optional<std::filesystem::path>& path);

// The entries of a file's text in file order; blank lines, comments and lines without a key
// are skipped.
std::vector<std::pair<std::string, std::string>> parse_settings(std::string_view text);

// The header line, then "key=value" per entry, each line ending with a line feed.
std::string settings_file_text(const Settings& settings);

// The settings path with its extension replaced by "txt.tmp" (or ".txt.tmp" added).
std::filesystem::path settings_temp_path(const std::filesystem::path& path);

// Writes the whole file: missing folders, the temporary file (flushed to disk), then a rename
// over the old file. The error is the system's text, or kNoSettingsFolder without a path.
recorder_support::Status<std::string> write_settings_file(
    const std::optional<std::filesystem::path>& path, const Settings& settings);

// The same, calling `before_rename` once the temporary file is complete (tests stop there).
recorder_support::Status<std::string> write_settings_file(
    const std::optional<std::filesystem::path>& path, const Settings& settings,
    const std::function<void()>& before_rename);

}  // namespace trevalon
