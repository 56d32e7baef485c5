// The form of a URL shown in messages, the log and the keyring label: no control byte, and
// for an address that reads, the same scheme and host without any user-info.
#include <string>

#include "fuzz_rules.h"
#include "recorder_cloud/url_display.h"
#include "url_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view url = fuzz::text_of(data, size);
    std::string shown = recorder_cloud::url_for_display(url);
    for (unsigned char c : shown) FUZZ_RULE(c >= 0x20 && c != 0x7f);

    for (unsigned char c : url)
        if (c < 0x20 || c == 0x7f) return 0;
    auto given = fuzz::url_parts(url, CURLU_NON_SUPPORT_SCHEME);
    if (!given) return 0;
    auto parts = fuzz::url_parts(shown, CURLU_NON_SUPPORT_SCHEME);
    FUZZ_RULE(parts);
    FUZZ_RULE(!parts->has_user_info);
    FUZZ_RULE(parts->scheme == given->scheme && parts->host == given->host);
    return 0;
}
