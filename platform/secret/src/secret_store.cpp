// The credential store on libsecret. Secrets returned by libsecret are wiped when freed.
#include "platform/secret/secret_store.h"

#include <libsecret/secret.h>

#include <memory>

namespace platform::secret {
namespace {

using recorder_support::err;

// Stores, finds and removes one password through libsecret's blocking calls. Each operation builds
// a schema from the key, passes service and account as the attributes to match, and turns a GError
// into an error text. The deleters give every libsecret or GLib object an owner, so early returns
// release them too.
struct SchemaDeleter {
    void operator()(SecretSchema* s) const { secret_schema_unref(s); }
};
struct ErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};
struct PasswordDeleter {
    void operator()(gchar* p) const { secret_password_free(p); }
};

using Schema = std::unique_ptr<SecretSchema, SchemaDeleter>;

// The attribute names and types here must agree with the name and value pairs passed in the calls
// below. Both lists are variadic and end with a null pointer.
Schema make_schema(const SecretKey& key) {
    return Schema(secret_schema_new(key.schema.c_str(), SECRET_SCHEMA_NONE, "service",
                                    SECRET_SCHEMA_ATTRIBUTE_STRING, "account",
                                    SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr));
}

// Takes ownership of the error and frees it after copying the message, so the caller must not use
// the pointer again. Null gives the fallback text.
std::string error_text(GError* raw) {
    std::unique_ptr<GError, ErrorDeleter> e(raw);
    return e && e->message ? std::string(e->message) : std::string("erreur inconnue");
}

}  // namespace

recorder_support::Result<std::optional<std::string>, std::string> lookup_secret(
    const SecretKey& key) {
    Schema schema = make_schema(key);
    GError* error = nullptr;
    std::unique_ptr<gchar, PasswordDeleter> found(
        secret_password_lookup_sync(schema.get(), nullptr, &error, "service", key.service.c_str(),
                                    "account", key.account.c_str(), nullptr));
    // Checked first, because a null result means either a failure or that nothing is stored;
    // without an error it is the latter.
    if (error) return err(error_text(error));
    if (!found) return std::optional<std::string>();
    // The text is copied out before `found` wipes and frees libsecret's buffer on return.
    return std::optional<std::string>(std::string(found.get()));
}

recorder_support::Status<std::string> store_secret(const SecretKey& key, std::string_view label,
                                                   std::string_view secret) {
    Schema schema = make_schema(key);
    GError* error = nullptr;
    // A string_view need not end in a zero byte, which the C interface requires, hence the copies.
    std::string label_text(label);
    std::string secret_text(secret);
    gboolean stored = secret_password_store_sync(
        schema.get(), SECRET_COLLECTION_DEFAULT, label_text.c_str(), secret_text.c_str(), nullptr,
        &error, "service", key.service.c_str(), "account", key.account.c_str(), nullptr);
    std::fill(secret_text.begin(), secret_text.end(), '\0');
    if (error) return err(error_text(error));
    // Covers a refusal that comes without a GError.
    if (!stored) return err(std::string("le secret n'a pas été enregistré"));
    return recorder_support::ok_unit();
}

recorder_support::Status<std::string> remove_secret(const SecretKey& key) {
    Schema schema = make_schema(key);
    GError* error = nullptr;
    // The return value is left aside on purpose: false without an error only means that nothing
    // matched, which counts as success here.
    secret_password_clear_sync(schema.get(), nullptr, &error, "service", key.service.c_str(),
                               "account", key.account.c_str(), nullptr);
    if (error) return err(error_text(error));
    return recorder_support::ok_unit();
}

}  // namespace platform::secret
