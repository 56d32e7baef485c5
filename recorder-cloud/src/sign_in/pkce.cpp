// PKCE values through OpenSSL: RAND_bytes (the system's random source), SHA-256, base64.
#include "recorder_cloud/pkce.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <vector>

namespace recorder_cloud {

// Makes the random values and the code challenge of a sign-in, all as base64url text without
// padding, which can stand in a URL query unescaped.
std::string base64url_unpadded(std::span<const unsigned char> bytes) {
    // Four characters per started group of three bytes, plus the NUL that EVP_EncodeBlock writes:
    // 32 bytes need 45, and 43 remain once the NUL and one "=" are gone.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                              static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(len));
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return out;
}

std::optional<std::string> random_base64url(std::size_t count) {
    std::vector<unsigned char> bytes(count);
    // On failure nothing is returned, so callers must stop instead of using the zeroed buffer.
    if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) return std::nullopt;
    return base64url_unpadded(bytes);
}

std::string pkce_challenge(std::string_view verifier) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // Hashes the verifier's text, not the random bytes it encodes.
    EVP_Digest(verifier.data(), verifier.size(), digest, &len, EVP_sha256(), nullptr);
    return base64url_unpadded(std::span<const unsigned char>(digest, len));
}

}  // namespace recorder_cloud
