// Display texts of CloudError.
#include "recorder_cloud/cloud_error.h"

#include <fmt/format.h>

namespace recorder_cloud {
namespace {

// Turns the alternative held by a CloudError into its French text, std::visit choosing the
// overload by type. A new alternative without a matching overload here fails to compile.
struct Display {
    std::string operator()(const CloudError::Unreachable& e) const {
        return fmt::format("Morwick injoignable : {}", e.text);
    }
    std::string operator()(const CloudError::NotSignedIn&) const {
        return "non connecté à Morwick";
    }
    // The status can show twice: check_status on a 404 gives "refusé par Morwick (404) : HTTP
    // 404".
    std::string operator()(const CloudError::Rejected& e) const {
        return fmt::format("refusé par Morwick ({}) : {}", e.status, e.message);
    }
    std::string operator()(const CloudError::UnexpectedResponse& e) const {
        return fmt::format("réponse inattendue de Morwick : {}", e.text);
    }
    std::string operator()(const CloudError::Cancelled& e) const {
        return fmt::format("connexion annulée : {}", e.text);
    }
    std::string operator()(const CloudError::CredentialStore& e) const {
        return fmt::format("trousseau : {}", e.text);
    }
    std::string operator()(const CloudError::Upload& e) const {
        return fmt::format("upload : {}", e.text);
    }
    std::string operator()(const CloudError::Io& e) const {
        return fmt::format("fichier : {}", e.text);
    }
};

}  // namespace

// Formats a new string on each call, so the caller owns the result and it stays valid after the
// error is gone.
std::string CloudError::message() const {
    return std::visit(Display{}, kind);
}

}  // namespace recorder_cloud
