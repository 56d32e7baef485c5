// The tus requests and the reading of their replies.
#include "recorder_cloud/tus_requests.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "recorder_support/curl_url.h"

namespace recorder_cloud {
namespace {

using recorder_support::CurlUrl;
using recorder_support::err;

// Speaks the tus protocol for one upload: a POST creates it, PATCH requests carry the chunks, and
// a HEAD asks for the server's offset. The address used by the later calls is the Location of the
// creation reply, resolved against the grant's address with curl's URL parser. It is accepted only
// if it does not fall from https to a lesser scheme. The same authorization headers go on every
// request, and offsets are parsed strictly.
std::string base64(std::string_view bytes) {
    // Every group of three bytes, a partial one included, becomes four characters: the 9 bytes of
    // "video/mp4" give 12. EVP_EncodeBlock also writes a closing NUL, which lands on the string's
    // own terminator.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Takes an unsigned char so that bytes from 0x80 up compare as large values and are refused.
bool is_visible_ascii(unsigned char c) {
    return c >= 0x21 && c <= 0x7e;
}

std::optional<std::uint64_t> parse_offset(std::string_view text) {
    // Refuses blanks and control bytes anywhere, so " 42" and "42 " are errors rather than being
    // trimmed.
    for (unsigned char c : text)
        if (!is_visible_ascii(c)) return std::nullopt;
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits that fit in 64 bits. "12x" stops early and "-5" is refused,
    // because from_chars reads no sign for an unsigned type.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The scheme as curl reads it (any case, one to three slashes); a text curl refuses is
// https when it says so before its first ":".
bool is_https(std::string_view url) {
    if (auto parsed = CurlUrl::parse(url)) return parsed->get(CURLUPART_SCHEME) == "https";
    // Without a ":" the whole text is compared, as find returns npos.
    std::string_view scheme = url.substr(0, url.find(':'));
    // The length is checked first because std::equal reads as many characters of the literal as
    // the scheme has.
    return scheme.size() == 5 &&
           std::equal(scheme.begin(), scheme.end(), "https",
                      [](unsigned char a, unsigned char b) { return std::tolower(a) == b; });
}

// For what curl cannot resolve: joined with one "/", for the agent to refuse with its message.
std::string joined(std::string_view upload_url, std::string_view location) {
    while (upload_url.ends_with('/')) upload_url.remove_suffix(1);
    while (location.starts_with('/')) location.remove_prefix(1);
    // Slashes on both sides are stripped first, so "files/" and "//abc" give "files/abc".
    return fmt::format("{}/{}", upload_url, location);
}

// Runs before the value is resolved or put in a request. Spaces and bytes beyond ASCII are
// refused, a tab is allowed, and an empty value passes on to resolve_location.
bool usable_location(std::string_view value) {
    for (unsigned char c : value)
        if (!is_visible_ascii(c) && c != '\t') return false;
    return true;
}

}  // namespace

void add_upload_auth_headers(HttpRequest& request, const UploadUrl& grant) {
    request.headers.emplace_back("Tus-Resumable", "1.0.0");
    request.headers.emplace_back("AuthorizationSignature", grant.signature);
    request.headers.emplace_back("AuthorizationExpire", std::to_string(grant.expiration_timestamp));
    request.headers.emplace_back("VideoId", grant.video_id);
    request.headers.emplace_back("LibraryId", grant.library_id);
}

std::string upload_metadata(std::string_view title) {
    // Each pair is a key, a space and a base64 value, so a comma in the title cannot be taken for
    // the separator. An empty title leaves an empty value.
    return fmt::format("filetype {},title {}", base64("video/mp4"), base64(title));
}

CloudResult<std::string> create_upload(HttpAgent& agent, const UploadUrl& grant, std::uint64_t size,
                                       std::string_view title) {
    HttpRequest request{"POST", grant.upload_url, {}, std::nullopt};
    add_upload_auth_headers(request, grant);
    // The full length is announced at creation, and run_upload takes it from the size noted when
    // the file was opened.
    request.headers.emplace_back("Upload-Length", std::to_string(size));
    request.headers.emplace_back("Upload-Metadata", upload_metadata(title));
    auto outcome = agent.send(request, ReplyBody::Skip);
    if (!outcome) return err(CloudError::unreachable(std::move(outcome).error()));
    // A Location is looked for only on a 201; other statuses are reported with their number.
    if (outcome->status != 201)
        return err(CloudError::upload(fmt::format("création refusée ({})", outcome->status)));
    auto location = outcome->header("Location");
    if (!location || !usable_location(*location))
        return err(CloudError::upload("pas d'en-tête Location"));
    // The check below must see the resolved address, because a relative Location says nothing
    // about the scheme.
    std::string address = resolve_location(grant.upload_url, *location);
    // The grant's signature must not leave in clear when the grant itself came over TLS.
    if (!keeps_transport_security(grant.upload_url, address))
        return err(CloudError::upload("Location non chiffrée"));
    return address;
}

bool keeps_transport_security(std::string_view upload_url, std::string_view upload_address) {
    // Refuses only the fall from https to something else. A grant without https accepts any
    // address.
    return !is_https(upload_url) || is_https(upload_address);
}

std::string resolve_location(std::string_view upload_url, std::string_view location) {
    auto base = CurlUrl::parse(upload_url);
    // With no base to resolve against, even an absolute Location is joined as text, and the result
    // is left to the agent.
    if (!base) return joined(upload_url, location);
    // A relative value goes below the grant's address, never beside its last segment.
    std::string path = base->get(CURLUPART_PATH).value_or("");
    while (path.ends_with('/')) path.pop_back();
    // Relative resolution replaces whatever follows the last slash. With /files, a Location of abc
    // would give /abc; with /files/ it gives /files/abc. All closing slashes were removed first,
    // so exactly one remains, and a bare root stays "/".
    base->set(CURLUPART_PATH, path + "/");
    base->clear(CURLUPART_FRAGMENT);
    // An empty Location stands for the grant's own address, now with its closing slash and without
    // a fragment.
    if (location.empty()) return base->get(CURLUPART_URL).value_or(joined(upload_url, location));
    CurlUrl resolved = *base;
    // Setting a URL on a handle that already holds one makes curl resolve it: a relative value is
    // combined with the base, while an absolute one replaces it.
    if (resolved.set(CURLUPART_URL, location) != CURLUE_OK) return joined(upload_url, location);
    return resolved.get(CURLUPART_URL).value_or(joined(upload_url, location));
}

CloudResult<std::uint64_t> probe_upload_offset(HttpAgent& agent, const UploadUrl& grant,
                                               std::string_view upload_address) {
    HttpRequest request{"HEAD", std::string(upload_address), {}, std::nullopt};
    add_upload_auth_headers(request, grant);
    auto outcome = agent.send(request, ReplyBody::Skip);
    if (!outcome) return err(CloudError::unreachable(std::move(outcome).error()));
    // Any reply with a readable offset is accepted, whatever its status. Without one, the status
    // goes into the error.
    if (auto offset = reply_upload_offset(*outcome)) return *offset;
    return err(CloudError::upload(fmt::format("offset illisible ({})", outcome->status)));
}

// Hands back the raw outcome instead of an error, since the upload loop treats a refusal and a
// broken connection differently.
HttpOutcome send_upload_chunk(HttpAgent& agent, const UploadUrl& grant,
                              std::string_view upload_address, std::uint64_t offset,
                              std::string_view bytes) {
    HttpRequest request{"PATCH", std::string(upload_address), {}, bytes};
    add_upload_auth_headers(request, grant);
    request.headers.emplace_back("Upload-Offset", std::to_string(offset));
    // The tus protocol requires this content type on a PATCH.
    request.headers.emplace_back("Content-Type", "application/offset+octet-stream");
    return agent.send(request, ReplyBody::Skip);
}

std::optional<std::uint64_t> reply_upload_offset(const HttpReply& reply) {
    auto value = reply.header("Upload-Offset");
    // No header is not the same as offset 0: nullopt lets the caller fall back, while 0 would
    // restart the upload.
    if (!value) return std::nullopt;
    return parse_offset(*value);
}

}  // namespace recorder_cloud
