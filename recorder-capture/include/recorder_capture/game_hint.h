// What the program can tell the service about the game in a window: cleaned title and
// application name, the executable's file name and, inside a Steam library, the app id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace recorder_capture {

// Longest text of a hint, in characters (Unicode scalar values).
inline constexpr std::size_t kGameHintMaxChars = 255;

struct GameHint {
    std::optional<std::string> window_title;
    std::optional<std::string> app_name;
    std::optional<std::string> exe_name;
    std::optional<std::uint32_t> steam_app_id;

    bool operator==(const GameHint&) const = default;
    bool is_empty() const { return !window_title && !app_name && !exe_name && !steam_app_id; }
};

// Never fails: what cannot be found is left absent. With a pid, reads the process's image.
GameHint detect_game_hint(std::string_view window_title, std::string_view app_name,
                          std::optional<std::uint32_t> pid);

// Trimmed of Unicode white space and cut to 255 characters, never ending in a blank; absent
// when blank.
std::optional<std::string> clip_name(std::string_view text);

// The app id of the manifest, in the executable's own Steam library, that installs its game.
std::optional<std::uint32_t> find_steam_app_id(const std::string& exe_path);

struct SteamGameLocation {
    std::string steamapps_dir;  // the path up to and including the "steamapps" folder
    std::string game_folder;    // the folder under "common"
    bool operator==(const SteamGameLocation&) const = default;
};

// The "…/steamapps/common/<game>" nearest to the end of the path (folder names compared
// without ASCII case); absent when the path lies in no Steam library.
std::optional<SteamGameLocation> locate_steam_game(std::string_view path);

struct AppManifest {
    std::optional<std::string> installdir;
    std::optional<std::uint32_t> appid;
    bool operator==(const AppManifest&) const = default;
};

// Reads the "installdir" and "appid" lines of a Steam app manifest (first of each kept).
AppManifest parse_app_manifest(std::string_view text);

}  // namespace recorder_capture
