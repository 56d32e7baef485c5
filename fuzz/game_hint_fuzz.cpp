// The texts a game window gives away (pieces: title, application name, executable path,
// Steam app manifest): a hint's texts are trimmed, at most 255 characters, and never blank.
#include <string>

#include "fuzz_rules.h"
#include "recorder_capture/game_hint.h"
#include "recorder_support/text.h"

namespace {

void check_name(std::string_view given, const std::optional<std::string>& name) {
    if (!name) return;
    FUZZ_RULE(!name->empty());
    FUZZ_RULE(recorder_support::count_chars(*name) <= recorder_capture::kGameHintMaxChars);
    if (recorder_support::is_valid_utf8(given)) {
        FUZZ_RULE(recorder_support::is_valid_utf8(*name));
        FUZZ_RULE(recorder_support::trim(*name) == *name);
        FUZZ_RULE(given.find(*name) != std::string_view::npos);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto piece = fuzz::pieces(fuzz::text_of(data, size), 4);
    auto hint = recorder_capture::detect_game_hint(piece[0], piece[1], std::nullopt);
    check_name(piece[0], hint.window_title);
    check_name(piece[1], hint.app_name);
    FUZZ_RULE(!hint.exe_name && !hint.steam_app_id);
    check_name(piece[2], recorder_capture::clip_name(piece[2]));

    if (auto location = recorder_capture::locate_steam_game(piece[2])) {
        FUZZ_RULE(!location->game_folder.empty());
        FUZZ_RULE(piece[2].find(location->game_folder) != std::string_view::npos);
    }
    (void)recorder_capture::parse_app_manifest(piece[3]);
    return 0;
}
