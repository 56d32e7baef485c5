/*
 * Serialises an event as newline-separated envelope text: a header line, an item line, then the
 * JSON payload.
 */
#include "recorder_reports/envelope.h"

#include <fmt/format.h>
#include <time.h>

#include <cmath>

namespace recorder_reports {

std::string rfc3339_utc(double seconds) {
    // Flooring keeps the milliseconds non-negative before 1970 too: -0.25 gives whole -1 and 750
    // ms.
    double whole = std::floor(seconds);
    time_t t = static_cast<time_t>(whole);
    int millis = static_cast<int>((seconds - whole) * 1000);
    struct tm tm {};
    gmtime_r(&t, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900,
                       tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
}

std::string make_envelope(const Event& event, std::string_view dsn, double sent_at) {
    using nlohmann::json;
    auto dump = [](const json& j) {
        // Invalid UTF-8 is replaced here, where the default handler would throw.
        return j.dump(-1, ' ', false, json::error_handler_t::replace);
    };
    std::string payload = dump(event_json(event));
    json header = {{"event_id", event.event_id}, {"sent_at", rfc3339_utc(sent_at)}, {"dsn", dsn}};
    // The length counts the payload's bytes, so the payload is dumped first and written unchanged
    // below.
    json item = {{"type", "event"}, {"length", payload.size()}};
    return dump(header) + "\n" + dump(item) + "\n" + payload + "\n";
}

}  // namespace recorder_reports
