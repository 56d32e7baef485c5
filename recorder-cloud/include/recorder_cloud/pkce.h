// The PKCE values of a sign-in (RFC 7636, method S256): random texts from the system's random
// source and the SHA-256 challenge, all in unpadded URL-safe base64.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace recorder_cloud {

// RFC 4648 section 5 alphabet, without "=" padding.
std::string base64url_unpadded(std::span<const unsigned char> bytes);

// `count` bytes from the system's random source, encoded; nothing when the source fails.
std::optional<std::string> random_base64url(std::size_t count);

// The S256 challenge of a verifier: base64url of the SHA-256 of its ASCII characters.
std::string pkce_challenge(std::string_view verifier);

}  // namespace recorder_cloud
