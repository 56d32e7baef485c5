// Where the Morwick service is: the REST base URL and the web-app base URL.
#pragma once

#include <string>
#include <string_view>

namespace recorder_cloud {

struct Endpoints {
    std::string api_base;
    std::string web_base;

    // MW_API_URL and MW_WEB_URL when set and valid UTF-8 (taken unchanged, even empty),
    // else the built-in addresses.
    static Endpoints from_env();
    bool operator==(const Endpoints&) const = default;
};

// Build settings.
std::string_view builtin_api_url();
std::string_view builtin_web_url();
// The service's former API address, whose stored token moves to the current account once.
std::string_view former_api_url();
// The credential store's service name, a reverse-domain name.
std::string_view application_id();

}  // namespace recorder_cloud
