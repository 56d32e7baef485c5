// The settings file as any editor may have left it: the entries read, written back and read
// again are the same.
#include <string>

#include "fuzz_rules.h"
#include "trevalon/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    trevalon::Settings settings;
    for (auto& [key, value] : trevalon::parse_settings(fuzz::text_of(data, size))) {
        FUZZ_RULE(!key.empty() && key.find('\n') == std::string::npos &&
                  key.find('=') == std::string::npos);
        FUZZ_RULE(value.find('\n') == std::string::npos);
        settings[key] = value;
    }
    trevalon::Settings again;
    for (auto& [key, value] : trevalon::parse_settings(trevalon::settings_file_text(settings)))
        again[key] = value;
    FUZZ_RULE(again == settings);
    return 0;
}
