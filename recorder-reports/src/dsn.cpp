#include "recorder_reports/dsn.h"

#include <algorithm>

#include "recorder_support/curl_url.h"

namespace recorder_reports {
namespace {

using recorder_support::CurlUrl;

bool is_alnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Endpoints issue keys and secrets of letters and digits; anything else would add fields of
// its own to the auth header.
bool is_credential(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), is_alnum);
}

// The host as curl decoded it, once: a name or address that a second reading of the
// endpoint cannot turn into another one (no "%" left), or an IPv6 address in brackets.
bool is_plain_host(std::string_view host) {
    if (host.starts_with('[')) return host.ends_with(']');
    return !host.empty() && std::all_of(host.begin(), host.end(), [](unsigned char c) {
        return is_alnum(c) || c == '.' || c == '-' || c == '_';
    });
}

}  // namespace

std::optional<Dsn> Dsn::parse(std::string_view text) {
    // curl would accept blanks and control characters in places; a DSN never has them.
    for (unsigned char c : text)
        if (c <= ' ' || c == 0x7f) return std::nullopt;
    auto url = CurlUrl::parse(text);
    if (!url) return std::nullopt;

    Dsn dsn;
    dsn.text = std::string(text);
    auto scheme = url->get(CURLUPART_SCHEME);
    if (!scheme || (*scheme != "http" && *scheme != "https")) return std::nullopt;
    dsn.scheme = *scheme;
    auto user = url->get(CURLUPART_USER);
    if (!user || !is_credential(*user)) return std::nullopt;
    dsn.public_key = *user;
    if (auto secret = url->get(CURLUPART_PASSWORD); secret && !secret->empty()) {
        if (!is_credential(*secret)) return std::nullopt;
        dsn.secret = *secret;
    }
    if (url->get(CURLUPART_OPTIONS)) return std::nullopt;
    auto host = url->get(CURLUPART_HOST);
    if (!host || !is_plain_host(*host)) return std::nullopt;
    dsn.host = *host;
    dsn.port = url->get(CURLUPART_PORT);
    if (url->get(CURLUPART_QUERY) || url->get(CURLUPART_FRAGMENT)) return std::nullopt;

    auto path = url->get(CURLUPART_PATH).value_or("");
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    dsn.project_id = path.substr(slash + 1);
    dsn.path = path.substr(0, slash);
    if (dsn.project_id.empty()) return std::nullopt;
    return dsn;
}

std::string Dsn::envelope_url() const {
    CurlUrl url;
    url.set(CURLUPART_SCHEME, scheme);
    url.set(CURLUPART_HOST, host);
    if (port) url.set(CURLUPART_PORT, *port);
    url.set(CURLUPART_PATH, path + "/api/" + project_id + "/envelope/");
    return url.get(CURLUPART_URL).value_or("");
}

std::string Dsn::auth_header(std::string_view client) const {
    std::string header = "Sentry sentry_version=7, sentry_key=" + public_key;
    if (secret) header += ", sentry_secret=" + *secret;
    header += ", sentry_client=";
    header += client;
    return header;
}

}  // namespace recorder_reports
