// The reporting endpoint named by a DSN:
// {scheme}://{key}[:{secret}]@{host}[:{port}][/{path}]/{project}.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace recorder_reports {

struct Dsn {
    std::string text;  // the DSN as given, sent back in every envelope header
    std::string scheme;
    std::string public_key;
    std::optional<std::string> secret;
    std::string host;  // IPv6 addresses keep their brackets
    std::optional<std::string> port;
    std::string path;  // between host and project, without the final "/"; may be empty
    std::string project_id;

    // Nothing when the text is not such a DSN (http or https only), when the key or the
    // secret holds anything but ASCII letters and digits, or when the host, once decoded,
    // is neither a plain name or address nor an IPv6 address in brackets.
    static std::optional<Dsn> parse(std::string_view text);

    // {scheme}://{host}[:{port}]{path}/api/{project}/envelope/
    std::string envelope_url() const;
    // The value of the X-Sentry-Auth header for this client name and version.
    std::string auth_header(std::string_view client) const;
};

}  // namespace recorder_reports
