// The tus requests and the reading of their replies.
#include "recorder_cloud/tus_requests.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <charconv>

namespace recorder_cloud {
namespace {

using recorder_support::err;

// Builds the three tus calls of an upload and reads what comes back. create_upload obtains the
// upload's address from the Location header, send_upload_chunk sends bytes at an offset, and
// probe_upload_offset asks how far the server has got. All three carry the grant's signed headers.
// Only statuses and headers are read from the replies, and header values are checked before they
// are used.
std::string base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// The range runs from "!" to "~", so it leaves out the space, control bytes, DEL and everything
// from 0x80 up. The unsigned parameter keeps those high bytes from comparing as negative.
bool is_visible_ascii(unsigned char c) {
    return c >= 0x21 && c <= 0x7e;
}

std::optional<std::uint64_t> parse_offset(std::string_view text) {
    for (unsigned char c : text)
        if (!is_visible_ascii(c)) return std::nullopt;
    // std::from_chars takes no plus sign, so one is removed here: "+42" reads as 42, while "++42"
    // still fails below.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Both checks are needed: ec catches a value too large for 64 bits or a text such as "-5", and
    // end catches trailing characters, as in "12x", where from_chars stops after 12 without an
    // error.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A tab is let through, a space is not. An empty value passes, so resolve_location has to cope
// with it.
bool usable_location(std::string_view value) {
    for (unsigned char c : value)
        if (!is_visible_ascii(c) && c != '\t') return false;
    return true;
}

}  // namespace

// Shared by creation, probe and chunks, because each call has to prove the grant again.
void add_upload_auth_headers(HttpRequest& request, const UploadUrl& grant) {
    request.headers.emplace_back("Tus-Resumable", "1.0.0");
    request.headers.emplace_back("AuthorizationSignature", grant.signature);
    request.headers.emplace_back("AuthorizationExpire", std::to_string(grant.expiration_timestamp));
    request.headers.emplace_back("VideoId", grant.video_id);
    request.headers.emplace_back("LibraryId", grant.library_id);
}

std::string upload_metadata(std::string_view title) {
    // The tus format is a list of key and base64 value pairs parted by commas. Encoding lets a
    // title hold commas, spaces or accents without breaking the list.
    return fmt::format("filetype {},title {}", base64("video/mp4"), base64(title));
}

CloudResult<std::string> create_upload(HttpAgent& agent, const UploadUrl& grant, std::uint64_t size,
                                       std::string_view title) {
    HttpRequest request{"POST", grant.upload_url, {}, std::nullopt};
    add_upload_auth_headers(request, grant);
    request.headers.emplace_back("Upload-Length", std::to_string(size));
    request.headers.emplace_back("Upload-Metadata", upload_metadata(title));
    auto outcome = agent.send(request, ReplyBody::Skip);
    if (!outcome) return err(CloudError::unreachable(std::move(outcome).error()));
    // Only 201 counts as created; any other status, even another success, ends the upload here.
    if (outcome->status != 201)
        return err(CloudError::upload(fmt::format("création refusée ({})", outcome->status)));
    auto location = outcome->header("Location");
    if (!location || !usable_location(*location))
        return err(CloudError::upload("pas d'en-tête Location"));
    // Resolved before the transport check, since a relative Location has no scheme of its own and
    // takes the grant's.
    std::string address = resolve_location(grant.upload_url, *location);
    // The grant's signature must not leave in clear when the grant itself came over TLS.
    if (!keeps_transport_security(grant.upload_url, address))
        return err(CloudError::upload("Location non chiffrée"));
    return address;
}

bool keeps_transport_security(std::string_view upload_url, std::string_view upload_address) {
    // A grant that did not come over https puts no demand on the address; one that did requires
    // https there too.
    return !upload_url.starts_with("https://") || upload_address.starts_with("https://");
}

std::string resolve_location(std::string_view upload_url, std::string_view location) {
    if (location.starts_with("http://") || location.starts_with("https://"))
        return std::string(location);
    if (location.starts_with('/')) {
        std::string_view origin = upload_url;
        if (auto scheme_end = upload_url.find("://"); scheme_end != std::string_view::npos) {
            // The search starts three characters on, past "://", so that its slashes are not taken
            // for the start of the path. With no path at all, the whole grant address serves as
            // the origin.
            if (auto path = upload_url.find('/', scheme_end + 3); path != std::string_view::npos)
                origin = upload_url.substr(0, path);
        }
        return std::string(origin) + std::string(location);
    }
    while (upload_url.ends_with('/')) upload_url.remove_suffix(1);
    // Any other value goes below the grant's path: with a path of /files/, a Location of abc gives
    // /files/abc, with a single slash between them.
    return fmt::format("{}/{}", upload_url, location);
}

CloudResult<std::uint64_t> probe_upload_offset(HttpAgent& agent, const UploadUrl& grant,
                                               std::string_view upload_address) {
    HttpRequest request{"HEAD", std::string(upload_address), {}, std::nullopt};
    add_upload_auth_headers(request, grant);
    auto outcome = agent.send(request, ReplyBody::Skip);
    if (!outcome) return err(CloudError::unreachable(std::move(outcome).error()));
    // The header alone decides; the status is used only in the error text when no offset can be
    // read.
    if (auto offset = reply_upload_offset(*outcome)) return *offset;
    return err(CloudError::upload(fmt::format("offset illisible ({})", outcome->status)));
}

HttpOutcome send_upload_chunk(HttpAgent& agent, const UploadUrl& grant,
                              std::string_view upload_address, std::uint64_t offset,
                              std::string_view bytes) {
    HttpRequest request{"PATCH", std::string(upload_address), {}, bytes};
    add_upload_auth_headers(request, grant);
    // The tus protocol has the server refuse a chunk whose offset differs from its own, so this
    // must be the position the bytes were read from.
    request.headers.emplace_back("Upload-Offset", std::to_string(offset));
    request.headers.emplace_back("Content-Type", "application/offset+octet-stream");
    return agent.send(request, ReplyBody::Skip);
}

// A missing header and an unreadable one both give nullopt, and the caller chooses the fallback.
std::optional<std::uint64_t> reply_upload_offset(const HttpReply& reply) {
    auto value = reply.header("Upload-Offset");
    if (!value) return std::nullopt;
    return parse_offset(*value);
}

}  // namespace recorder_cloud
