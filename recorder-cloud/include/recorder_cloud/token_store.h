// Where the access token lives between runs: MW_TOKEN for one run, else the credential store
// under the account named after the API base URL (and MW_PROFILE). Never a plain file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "recorder_cloud/cloud_error.h"
#include "recorder_cloud/endpoints.h"
#include "recorder_support/result.h"

namespace recorder_cloud {

// The secrets of one service, by account; the system's store unless a test gives another.
class CredentialStore {
  public:
    virtual ~CredentialStore() = default;
    virtual recorder_support::Result<std::optional<std::string>, std::string> read(
        const std::string& account) = 0;
    virtual recorder_support::Status<std::string> write(const std::string& account,
                                                        std::string_view token) = 0;
    virtual recorder_support::Status<std::string> remove(const std::string& account) = 0;
};

// The Secret Service, service and schema named by application_id().
CredentialStore& system_credential_store();

// The API base URL, or "{url}#{profile}" when MW_PROFILE is set, valid and not empty.
std::string credential_account(std::string_view api_base);

// MW_TOKEN when set, valid UTF-8 and not empty.
std::optional<std::string> token_from_environment();

// MW_TOKEN, else the current entry, else (built-in API address only) the former entry, moved
// to the current one. Every store failure reads as no token.
std::optional<std::string> load_token(const Endpoints& endpoints,
                                      CredentialStore& store = system_credential_store());

// Fails with CloudError::CredentialStore ("trousseau : …").
recorder_support::Status<CloudError> store_token(
    const Endpoints& endpoints, std::string_view token,
    CredentialStore& store = system_credential_store());

// Deletes the current entry and the former one; failures are ignored.
void delete_token(const Endpoints& endpoints, CredentialStore& store = system_credential_store());

// For a token the service refused: as delete_token, except when the token in use came from
// MW_TOKEN, since the stored token is then the user's own and was not the one refused.
void delete_refused_token(const Endpoints& endpoints,
                          CredentialStore& store = system_credential_store());

}  // namespace recorder_cloud
