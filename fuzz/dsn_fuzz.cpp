// A reporting endpoint as a user may paste it. A DSN that reads must give a header with no
// field of the DSN's own making and an envelope address on the DSN's host.
#include <string>

#include "fuzz_rules.h"
#include "recorder_reports/dsn.h"
#include "url_parts.h"

namespace {

bool plain_credential(std::string_view s) {
    for (unsigned char c : s)
        if (c <= ' ' || c >= 0x7f || c == ',' || c == '=' || c == '"') return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto dsn = recorder_reports::Dsn::parse(fuzz::text_of(data, size));
    if (!dsn) return 0;
    FUZZ_RULE(!dsn->public_key.empty() && !dsn->project_id.empty() && !dsn->host.empty());
    FUZZ_RULE(dsn->scheme == "http" || dsn->scheme == "https");
    FUZZ_RULE(plain_credential(dsn->public_key));
    FUZZ_RULE(!dsn->secret || plain_credential(*dsn->secret));

    auto header = dsn->auth_header("trevalon/0");
    FUZZ_RULE(header.starts_with("Sentry sentry_version=7, sentry_key="));
    FUZZ_RULE(header.ends_with(", sentry_client=trevalon/0"));

    auto envelope = fuzz::url_parts(dsn->envelope_url());
    FUZZ_RULE(envelope);
    FUZZ_RULE(envelope->scheme == dsn->scheme);
    // Curl writes a host it builds in its normal form ("0000" becomes "0.0.0.0"), and not a
    // host it decodes from the text: compare the two in that form.
    auto given = fuzz::url_parts(dsn->text);
    FUZZ_RULE(given);
    auto given_host = fuzz::url_parts("http://" + given->host + "/");
    FUZZ_RULE(given_host && envelope->host == given_host->host);
    return 0;
}
