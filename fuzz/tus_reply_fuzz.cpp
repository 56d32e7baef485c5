// An upload server's answers: a creation's "Location" resolved against the grant's address
// (pieces: grant address, Location, Upload-Offset). A relative Location stays on the grant's
// host, and an https grant never lets its signature go to a plain-http address.
#include <charconv>
#include <string>

#include "fuzz_rules.h"
#include "recorder_cloud/tus_requests.h"
#include "url_parts.h"

namespace {

bool visible_ascii(std::string_view s) {
    for (unsigned char c : s)
        if ((c < 0x21 || c > 0x7e) && c != '\t') return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto piece = fuzz::pieces(fuzz::text_of(data, size), 3);
    std::string_view grant = piece[0], location = piece[1];

    recorder_cloud::HttpReply reply;
    reply.status = 204;
    reply.headers.emplace_back("Upload-Offset", std::string(piece[2]));
    if (auto offset = recorder_cloud::reply_upload_offset(reply)) {
        std::string_view digits = piece[2];
        if (digits.starts_with('+')) digits.remove_prefix(1);
        std::uint64_t expected = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), expected);
        FUZZ_RULE(ec == std::errc() && end == digits.data() + digits.size() && *offset == expected);
    }

    // What the creation accepts as a Location value at all.
    if (!visible_ascii(location)) return 0;
    std::string address = recorder_cloud::resolve_location(grant, location);
    auto grant_parts = fuzz::url_parts(grant);
    auto address_parts = fuzz::url_parts(address);
    if (!grant_parts || !address_parts) return 0;
    if (grant_parts->scheme == "https" && recorder_cloud::keeps_transport_security(grant, address))
        FUZZ_RULE(address_parts->scheme == "https");
    const bool absolute = fuzz::url_parts(location).has_value();
    if (!absolute && !location.starts_with("//"))
        FUZZ_RULE(address_parts->host == grant_parts->host);
    return 0;
}
