// CloudError: the one error type of the service client, with its French display texts.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>
#include <variant>

namespace recorder_cloud {

struct CloudError {
    // The call failed before a reply arrived; read_json_reply moves the HTTP client's own text in
    // here.
    struct Unreachable {
        std::string text;
    };
    struct NotSignedIn {};
    // A status outside 200-299 other than 401: a 404 lands here, a 204 does not.
    struct Rejected {
        std::string message;
        std::uint16_t status = 0;
    };
    // A 2xx reply that still gave no record, because its body could not be read whole or did not
    // hold the expected one.
    struct UnexpectedResponse {
        std::string text;
    };
    struct Cancelled {
        std::string text;
    };
    struct CredentialStore {
        std::string text;
    };
    struct Upload {
        std::string text;
    };
    struct Io {
        std::string text;
    };

    // Causes that carry just a text still have their own types, so is<K>() can tell them apart.
    std::variant<Unreachable, NotSignedIn, Rejected, UnexpectedResponse, Cancelled, CredentialStore,
                 Upload, Io>
        kind;

    static CloudError unreachable(std::string text) { return {Unreachable{std::move(text)}}; }
    static CloudError not_signed_in() { return {NotSignedIn{}}; }
    // Takes the status first although Rejected stores the message first: rejected(404, "x") builds
    // Rejected{"x", 404}.
    static CloudError rejected(std::uint16_t status, std::string message) {
        return {Rejected{std::move(message), status}};
    }
    static CloudError unexpected_response(std::string text) {
        return {UnexpectedResponse{std::move(text)}};
    }
    static CloudError cancelled(std::string text) { return {Cancelled{std::move(text)}}; }
    static CloudError credential_store(std::string text) {
        return {CredentialStore{std::move(text)}};
    }
    static CloudError upload(std::string text) { return {Upload{std::move(text)}}; }
    // Keeps the code's text alone; its number and category cannot be recovered later.
    static CloudError io(const std::error_code& code) { return {Io{code.message()}}; }

    template <class K>
    bool is() const {
        return std::holds_alternative<K>(kind);
    }
    // Throws std::bad_variant_access when another kind is held, so test is<K>() first.
    template <class K>
    const K& as() const {
        return std::get<K>(kind);
    }

    // "Morwick injoignable : …", "non connecté à Morwick", "refusé par Morwick (404) : …", …
    std::string message() const;
};

}  // namespace recorder_cloud
