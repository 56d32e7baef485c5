// A marker shortcut from the settings or the environment: what reads writes back to a text
// that reads as the same combination, and a usable shortcut may stand as it is.
#include <string>

#include "fuzz_rules.h"
#include "trevalon/hotkey_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::text_of(data, size);
    if (auto combination = trevalon::read_hotkey_text(text)) {
        FUZZ_RULE(!combination->key.name().empty());
        auto written = trevalon::hotkey_text(*combination);
        FUZZ_RULE(trevalon::read_hotkey_text(written) == combination);
    }
    if (auto hotkey = trevalon::parse_marker_hotkey(text)) {
        FUZZ_RULE(!hotkey->label.empty());
        FUZZ_RULE(trevalon::check_hotkey_alone(hotkey->modifiers, hotkey->key).ok());
    }
    (void)trevalon::key_label_text(text);
    return 0;
}
