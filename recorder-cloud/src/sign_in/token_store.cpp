// Token storage over the credential store.
#include "recorder_cloud/token_store.h"

#include <fmt/format.h>

#include "platform/secret/secret_store.h"
#include "recorder_cloud/url_display.h"
#include "recorder_support/env.h"

namespace recorder_cloud {
namespace {

// Finds the sign-in token in the environment first, then in the credential store, and writes or
// deletes the stored copy. A token is filed under an account name built from the API address and
// an optional profile. When the address is the built-in one, the account of the former address is
// consulted too, and a token found there is moved to the current account.
class SecretServiceStore final : public CredentialStore {
  public:
    recorder_support::Result<std::optional<std::string>, std::string> read(
        const std::string& account) override {
        return platform::secret::lookup_secret(key(account));
    }
    recorder_support::Status<std::string> write(const std::string& account,
                                                std::string_view token) override {
        return platform::secret::store_secret(
            key(account), fmt::format("Morwick Companion ({})", url_for_display(account)), token);
    }
    recorder_support::Status<std::string> remove(const std::string& account) override {
        return platform::secret::remove_secret(key(account));
    }

  private:
    // The application id fills the first two parts, so entries differ by account alone.
    static platform::secret::SecretKey key(const std::string& account) {
        std::string id(application_id());
        return {id, id, account};
    }
};

std::optional<std::string> former_account(const Endpoints& endpoints) {
    if (endpoints.api_base != builtin_api_url()) return std::nullopt;
    // The former name goes through credential_account too, so a token saved under a profile is
    // looked for under that same profile.
    return credential_account(former_api_url());
}

std::optional<std::string> read_token(CredentialStore& store, const std::string& account) {
    auto found = store.read(account);
    // A failed lookup and an absent entry both give nullopt, so load_token moves on to its next
    // source in either case.
    if (!found || !found.value()) return std::nullopt;
    return *found.value();
}

}  // namespace

CredentialStore& system_credential_store() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers.
    static SecretServiceStore store;
    return store;
}

std::string credential_account(std::string_view api_base) {
    auto profile = recorder_support::env_text("MW_PROFILE");
    // With base A and profile dev the account is A#dev; an unset or empty profile leaves plain A.
    if (profile && !profile->empty()) return fmt::format("{}#{}", api_base, *profile);
    return std::string(api_base);
}

std::optional<std::string> token_from_environment() {
    auto token = recorder_support::env_text("MW_TOKEN");
    if (token && !token->empty()) return token;
    return std::nullopt;
}

std::optional<std::string> load_token(const Endpoints& endpoints, CredentialStore& store) {
    if (auto token = token_from_environment()) return token;
    if (auto token = read_token(store, credential_account(endpoints.api_base))) return token;
    auto former = former_account(endpoints);
    if (!former) return std::nullopt;
    auto token = read_token(store, *former);
    if (!token) return std::nullopt;
    // The former entry goes only once the new one is written. If the write fails, the token is
    // still returned and the next load tries the move again.
    if (store_token(endpoints, *token, store)) (void)store.remove(*former);
    return token;
}

recorder_support::Status<CloudError> store_token(const Endpoints& endpoints, std::string_view token,
                                                 CredentialStore& store) {
    auto written = store.write(credential_account(endpoints.api_base), token);
    if (!written) return recorder_support::err(CloudError::credential_store(written.error()));
    return recorder_support::ok_unit();
}

void delete_token(const Endpoints& endpoints, CredentialStore& store) {
    (void)store.remove(credential_account(endpoints.api_base));
    // Left in place, the former entry would be picked up by the next load_token and undo the
    // deletion.
    if (auto former = former_account(endpoints)) (void)store.remove(*former);
}

void delete_refused_token(const Endpoints& endpoints, CredentialStore& store) {
    // The environment outranks the store in load_token, so while it holds a token the refused one
    // did not come from the store, and the stored one is kept.
    if (token_from_environment()) return;
    delete_token(endpoints, store);
}

}  // namespace recorder_cloud
