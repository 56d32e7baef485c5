// Endpoints from the environment and the built-in addresses fixed by the build.
#include "recorder_cloud/endpoints.h"

#include "recorder_support/env.h"

namespace recorder_cloud {

std::string_view builtin_api_url() {
    return TREVALON_DEFAULT_API_URL;
}
std::string_view builtin_web_url() {
    return TREVALON_DEFAULT_WEB_URL;
}
std::string_view former_api_url() {
    return TREVALON_FORMER_API_URL;
}
std::string_view application_id() {
    return TREVALON_APP_ID;
}

Endpoints Endpoints::from_env() {
    Endpoints e;
    e.api_base = recorder_support::env_text("MW_API_URL").value_or(std::string(builtin_api_url()));
    e.web_base = recorder_support::env_text("MW_WEB_URL").value_or(std::string(builtin_web_url()));
    return e;
}

}  // namespace recorder_cloud
