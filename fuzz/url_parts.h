// A URL as libcurl reads it, for the rules of the targets that handle addresses.
#pragma once

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace fuzz {

struct UrlParts {
    std::string scheme;  // lower case
    std::string host;    // lower case
    bool has_user_info = false;
};

// Empty when libcurl refuses the text. The URL is passed as a C string, so anything after an
// embedded NUL is not read.
inline std::optional<UrlParts> url_parts(std::string_view url, unsigned flags = 0) {
    struct Cleanup {
        void operator()(CURLU* u) const { curl_url_cleanup(u); }
    };
    std::unique_ptr<CURLU, Cleanup> parsed(curl_url());
    if (!parsed ||
        curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), flags) != CURLUE_OK)
        return std::nullopt;
    // libcurl allocates each part it returns: the text is copied, then released with curl_free. A
    // part that the URL lacks comes back empty.
    auto get = [&](CURLUPart part) -> std::optional<std::string> {
        char* value = nullptr;
        if (curl_url_get(parsed.get(), part, &value, 0) != CURLUE_OK || !value) return std::nullopt;
        std::string out(value);
        curl_free(value);
        return out;
    };
    UrlParts parts;
    parts.scheme = get(CURLUPART_SCHEME).value_or("");
    parts.host = get(CURLUPART_HOST).value_or("");
    // Callers compare these with ==, so "Example.COM" and "example.com" must come out alike.
    for (std::string* s : {&parts.scheme, &parts.host})
        std::transform(s->begin(), s->end(), s->begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Tests whether a part is present, not its text: a password or login options without a user
    // name still count.
    parts.has_user_info = get(CURLUPART_USER) || get(CURLUPART_PASSWORD) || get(CURLUPART_OPTIONS);
    return parts;
}

}  // namespace fuzz
