// The last cleaning of every error report before it leaves the machine.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "recorder_reports/event.h"

namespace trevalon {

// No server name; the home folder replaced by "~" in every text of the report (message,
// logger, exceptions and their frames, breadcrumbs, extra data); the values of fields named
// like a token, a verifier, a code or a signature replaced by "[filtered]". Never drops one.
recorder_reports::Event scrub_event(const std::optional<std::string>& home,
                                    recorder_reports::Event event);

// True for field names such as access_token, code_verifier, code or signature.
bool is_secret_field(std::string_view name);

}  // namespace trevalon
