// The envelope that carries one event to the endpoint: a header line, an item header line
// and the payload, separated by line feeds.
#pragma once

#include <string>
#include <string_view>

#include "recorder_reports/event.h"

namespace recorder_reports {

// `sent_at` in seconds since the Unix epoch, written as RFC 3339 UTC.
std::string make_envelope(const Event& event, std::string_view dsn, double sent_at);

std::string rfc3339_utc(double seconds);

}  // namespace recorder_reports
