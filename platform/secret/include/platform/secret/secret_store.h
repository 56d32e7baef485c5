// The credential store: one secret per (service, account) in the Secret Service's default
// collection, under a schema named after the application.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "recorder_support/result.h"

namespace platform::secret {

struct SecretKey {
    std::string schema;   // the application id, a reverse-domain name
    std::string service;  // attribute "service"
    std::string account;  // attribute "account"
};

// The secret, nothing when none is stored, or the store's error text.
recorder_support::Result<std::optional<std::string>, std::string> lookup_secret(
    const SecretKey& key);
// Creates or replaces the secret.
recorder_support::Status<std::string> store_secret(const SecretKey& key, std::string_view label,
                                                   std::string_view secret);
// Removing a secret that does not exist is a success.
recorder_support::Status<std::string> remove_secret(const SecretKey& key);

}  // namespace platform::secret
