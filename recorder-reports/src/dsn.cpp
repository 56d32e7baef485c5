#include "recorder_reports/dsn.h"

#include <curl/curl.h>

#include <memory>

namespace recorder_reports {
namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
    char* value = nullptr;
    if (curl_url_get(url, which, &value, flags) != CURLUE_OK || !value) return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
}

}  // namespace

std::optional<Dsn> Dsn::parse(std::string_view text) {
    // curl would accept blanks and control characters in places; a DSN never has them.
    for (unsigned char c : text)
        if (c <= ' ' || c == 0x7f) return std::nullopt;
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) return std::nullopt;
    std::string owned(text);
    if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK) return std::nullopt;

    Dsn dsn;
    dsn.text = owned;
    auto scheme = part(url.get(), CURLUPART_SCHEME);
    if (!scheme || (*scheme != "http" && *scheme != "https")) return std::nullopt;
    dsn.scheme = *scheme;
    auto user = part(url.get(), CURLUPART_USER, CURLU_URLDECODE);
    if (!user || user->empty()) return std::nullopt;
    dsn.public_key = *user;
    if (auto secret = part(url.get(), CURLUPART_PASSWORD, CURLU_URLDECODE);
        secret && !secret->empty())
        dsn.secret = *secret;
    auto host = part(url.get(), CURLUPART_HOST);
    if (!host || host->empty()) return std::nullopt;
    dsn.host = *host;
    dsn.port = part(url.get(), CURLUPART_PORT);
    if (part(url.get(), CURLUPART_QUERY) || part(url.get(), CURLUPART_FRAGMENT))
        return std::nullopt;

    auto path = part(url.get(), CURLUPART_PATH).value_or("");
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    dsn.project_id = path.substr(slash + 1);
    dsn.path = path.substr(0, slash);
    if (dsn.project_id.empty()) return std::nullopt;
    return dsn;
}

std::string Dsn::envelope_url() const {
    std::string url = scheme + "://" + host;
    if (port) url += ":" + *port;
    return url + path + "/api/" + project_id + "/envelope/";
}

std::string Dsn::auth_header(std::string_view client) const {
    std::string header = "Sentry sentry_version=7, sentry_key=" + public_key;
    if (secret) header += ", sentry_secret=" + *secret;
    header += ", sentry_client=";
    header += client;
    return header;
}

}  // namespace recorder_reports
