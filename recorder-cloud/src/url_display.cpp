// URLs as shown in texts: user-info cut, control bytes percent-encoded.
#include "recorder_cloud/url_display.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>

namespace recorder_cloud {
namespace {

// Makes a URL fit to show by cutting user name and password from it and escaping control bytes.
// url_for_display first calls without_user_info, which finds the "@" to cut at and asks curl,
// through parse, whether user-info is really present.
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Invalid is kept apart from WithoutUserInfo because a text curl cannot read may still hold a
// password and is cut all the same.
enum class Parsed { Invalid, WithUserInfo, WithoutUserInfo };

Parsed parse(std::string_view url) {
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    // The flag admits schemes this curl build cannot transfer, since the URL is only taken apart
    // here.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(),
                                CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return Parsed::Invalid;
    for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS}) {
        // Stays null when the part is absent, which curl_free accepts. One present part out of the
        // three is enough.
        char* value = nullptr;
        CURLUcode rc = curl_url_get(parsed.get(), part, &value, 0);
        curl_free(value);
        if (rc == CURLUE_OK) return Parsed::WithUserInfo;
    }
    return Parsed::WithoutUserInfo;
}

std::string without_user_info(std::string_view url) {
    std::size_t start = 0;
    if (auto scheme = url.find("://"); scheme != std::string_view::npos)
        start = scheme + 3;
    else if (url.starts_with("//"))
        start = 2;
    auto at = url.rfind('@');
    // Without an "@" past the scheme there is nothing to cut, and curl is not asked.
    if (at == std::string_view::npos || at < start) return std::string(url);
    switch (parse(url)) {
        case Parsed::WithoutUserInfo:
            return std::string(url);  // the "@" is in the path or the query
        case Parsed::WithUserInfo:
            // The authority ends at the first "/", "?" or "#"; the host holds no "@".
            if (auto end = url.rfind('@', url.find_first_of("/?#", start));
                end != std::string_view::npos && end >= start)
                at = end;
            break;
        case Parsed::Invalid:
            break;  // cut at the last "@", whatever the user-info holds
    }
    return std::string(url.substr(0, start)) + std::string(url.substr(at + 1));
}

}  // namespace

std::string url_for_display(std::string_view url) {
    std::string shown;
    for (unsigned char c : without_user_info(url)) {
        // A line feed becomes %0A. Bytes from 0x80 up pass unchanged, so UTF-8 text stays
        // readable.
        if (c < 0x20 || c == 0x7F)
            shown += fmt::format("%{:02X}", c);
        else
            shown += static_cast<char>(c);
    }
    return shown;
}

}  // namespace recorder_cloud
