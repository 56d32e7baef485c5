// The tus 1.0.0 requests of one upload (creation, chunk, offset probe), each carrying the
// upload grant's headers instead of the bearer token.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "recorder_cloud/http_agent.h"
#include "recorder_cloud/rest_calls.h"
#include "recorder_cloud/wire_records.h"

namespace recorder_cloud {

// Time limit of every request to the upload server.
inline constexpr std::chrono::milliseconds kUploadCallLimit{120000};

// Tus-Resumable, AuthorizationSignature, AuthorizationExpire, VideoId, LibraryId, in that order.
// A value holding CR, LF or NUL makes the agent refuse the request before sending it.
void add_upload_auth_headers(HttpRequest& request, const UploadUrl& grant);

// "filetype {},title {}" with the base64 of "video/mp4" and of the title.
std::string upload_metadata(std::string_view title);

// POST to the grant's address; gives the address of the new upload (never a plain-http one
// for an https grant).
CloudResult<std::string> create_upload(HttpAgent& agent, const UploadUrl& grant, std::uint64_t size,
                                       std::string_view title);

// The upload address named by a creation's "Location" value, resolved by curl against
// `upload_url` taken as a folder (its path ending in one "/"): an absolute value (scheme in
// any case) names its own address, "/…" keeps the origin, "//host/…" the scheme, anything
// else goes below the path. What curl cannot resolve is joined with one "/", for the agent
// to refuse.
std::string resolve_location(std::string_view upload_url, std::string_view location);

// False when an https creation address (scheme in any case) would send the grant to an
// upload address that is not https.
bool keeps_transport_security(std::string_view upload_url, std::string_view upload_address);

// HEAD to the upload; gives the offset the server holds.
CloudResult<std::uint64_t> probe_upload_offset(HttpAgent& agent, const UploadUrl& grant,
                                               std::string_view upload_address);

// PATCH of `bytes` at `offset`.
HttpOutcome send_upload_chunk(HttpAgent& agent, const UploadUrl& grant,
                              std::string_view upload_address, std::uint64_t offset,
                              std::string_view bytes);

// The reply's "Upload-Offset" when it is visible ASCII and an unsigned 64-bit decimal number,
// an optional leading "+" allowed.
std::optional<std::uint64_t> reply_upload_offset(const HttpReply& reply);

}  // namespace recorder_cloud
