// URLs as shown in texts: user-info cut, control bytes percent-encoded.
#include "recorder_cloud/url_display.h"

#include <fmt/format.h>

#include <optional>

#include "recorder_support/curl_url.h"

namespace recorder_cloud {
namespace {

// As curl reads a scheme: it takes a digit, "+", "-" or "." first too, and the cut must
// follow curl's reading or it would take the scheme for user-info.
bool is_scheme_char(unsigned char c) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Where the authority begins: after "scheme:" and its slashes, after a leading "//", or at
// the start of a text without either. For a text curl reads, its own way: one to three "/"
// and no backslash, which would then belong to the user name. For any other text, any run of
// "/" and "\\", which a reader may take for separators.
std::size_t authority_start(std::string_view url, bool read_by_curl) {
    std::size_t i = 0;
    while (i < url.size() && is_scheme_char(url[i])) ++i;
    auto separator = [&](char c) { return c == '/' || (!read_by_curl && c == '\\'); };
    if (i > 0 && i + 1 < url.size() && url[i] == ':' && separator(url[i + 1])) {
        ++i;
        const std::size_t most = read_by_curl ? i + 3 : url.size();
        while (i < url.size() && i < most && separator(url[i])) ++i;
        return i;
    }
    return url.starts_with("//") ? 2 : 0;
}

// The end of the user-info that curl found, "@" included, when the text shows it right at
// the authority's start; nothing when curl found none.
std::optional<std::size_t> user_info_end(const recorder_support::CurlUrl& parsed,
                                         std::string_view url, std::size_t start) {
    auto user = parsed.get(CURLUPART_USER);
    auto password = parsed.get(CURLUPART_PASSWORD);
    auto options = parsed.get(CURLUPART_OPTIONS);
    if (!user && !password && !options) return std::nullopt;
    std::size_t length = user ? user->size() : 0;
    if (password) length += 1 + password->size();
    if (options) length += 1 + options->size();
    std::size_t at = start + length;
    if (at < url.size() && url[at] == '@' && url.substr(start).starts_with(user.value_or("")))
        return at + 1;
    // Curl and the text disagree: cut up to the last "@", or all of the rest without one.
    auto last = url.rfind('@');
    return last == std::string_view::npos || last < start ? url.size() : last + 1;
}

std::string without_user_info(std::string_view url) {
    auto parsed = recorder_support::CurlUrl::parse(url, CURLU_NON_SUPPORT_SCHEME);
    const std::size_t start = authority_start(url, parsed.has_value());
    std::size_t end = start;
    if (parsed) {
        auto found = user_info_end(*parsed, url, start);
        if (!found) return std::string(url);  // any "@" lies in the path, query or fragment
        end = *found;
    } else {
        // Not a URL: everything up to the last "@" may be user-info, since a password may
        // hold "/", "?" or "#".
        auto at = url.rfind('@');
        if (at == std::string_view::npos || at < start) return std::string(url);
        end = at + 1;
    }
    return std::string(url.substr(0, start)) + std::string(url.substr(end));
}

}  // namespace

std::string url_for_display(std::string_view url) {
    std::string shown;
    for (unsigned char c : without_user_info(url)) {
        if (c < 0x20 || c == 0x7F)
            shown += fmt::format("%{:02X}", c);
        else
            shown += static_cast<char>(c);
    }
    return shown;
}

}  // namespace recorder_cloud
