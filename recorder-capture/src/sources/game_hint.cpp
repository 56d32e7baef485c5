// The game hint of a window: cleaned texts plus what the window's process image tells.
#include "recorder_capture/game_hint.h"

#include "recorder_capture/process_image.h"
#include "recorder_support/text.h"

namespace recorder_capture {

std::optional<std::string> clip_name(std::string_view text) {
    const std::string valid = recorder_support::utf8_lossy(text);
    const std::string_view trimmed = recorder_support::trim(valid);
    if (trimmed.empty()) return std::nullopt;
    // The cut may end on a blank that was inside the text.
    const std::string cut = recorder_support::truncate_chars(trimmed, kGameHintMaxChars);
    return std::string(recorder_support::trim_end(cut));
}

GameHint detect_game_hint(std::string_view window_title, std::string_view app_name,
                          std::optional<std::uint32_t> pid) {
    GameHint hint;
    hint.window_title = clip_name(window_title);
    hint.app_name = clip_name(app_name);
    if (!pid) return hint;
    const auto image = process_image_path(*pid);
    if (!image) return hint;
    const std::string_view file = std::string_view(*image).substr(image->rfind('/') + 1);
    if (recorder_support::is_valid_utf8(file)) hint.exe_name = clip_name(file);
    hint.steam_app_id = find_steam_app_id(*image);
    return hint;
}

}  // namespace recorder_capture
