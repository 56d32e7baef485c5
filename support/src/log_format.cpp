// Line format and ring cleaning of the log pipeline.
#include <time.h>

#include <cstdio>

#include "recorder_support/env.h"
#include "recorder_support/log_pipeline.h"
#include "recorder_support/text.h"

namespace recorder_support::log {
namespace {

// Both tables are indexed by the value of Level and must keep its order. The texts are padded to
// five characters so that targets line up.
constexpr const char* kLevelText[] = {"TRACE", "DEBUG", " INFO", " WARN", "ERROR"};
constexpr const char* kLevelColour[] = {"\x1b[35m", "\x1b[34m", "\x1b[32m", "\x1b[33m", "\x1b[31m"};
constexpr const char* kDim = "\x1b[2m";
constexpr const char* kItalic = "\x1b[3m";
constexpr const char* kReset = "\x1b[0m";

void append_timestamp(std::string& out) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm utc{};
    gmtime_r(&ts.tv_sec, &utc);
    char buf[96];
    // The fraction is cut to microseconds, not rounded: 1999 ns prints as 000001.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<long>(ts.tv_nsec / 1000));
    out += buf;
}

}  // namespace

bool colours_from_env() {
    auto v = env_text("NO_COLOR");
    return !v || v->empty();
}

// Without colours the time is followed by text such as " INFO trevalon::session: message
// name=value".
std::string format_line(const Record& r, bool colours) {
    std::string out;
    out.reserve(256);
    // Used as an index without a range check, so the record must hold one of the five declared
    // levels.
    int lv = static_cast<int>(r.level);
    if (colours) out += kDim;
    append_timestamp(out);
    // Each styled part is closed by its own reset, so no style runs on into the message or past
    // the end of the line.
    if (colours) out += kReset;
    out += ' ';
    if (colours) out += kLevelColour[lv];
    out += kLevelText[lv];
    if (colours) out += kReset;
    out += ' ';
    if (colours) out += kDim;
    out += r.target;
    out += ':';
    if (colours) out += kReset;
    out += ' ';
    out += r.message;
    for (const auto& f : r.fields) {
        out += ' ';
        if (colours) out += kItalic;
        out += f.name;
        if (colours) out += kReset;
        out += '=';
        // Values carry outside text (request paths, service errors): one record, one line.
        out += escape_controls(f.value);
    }
    // The sink writes the line as it receives it, so the line end has to be part of the text;
    // clean_line trims it again for the ring.
    out += '\n';
    return out;
}

std::optional<std::string> clean_line(std::string_view raw) {
    std::string text = utf8_lossy(raw);
    std::string_view trimmed = trim_end(text);
    if (trimmed.empty()) return std::nullopt;
    std::string out;
    out.reserve(trimmed.size());
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        if (trimmed[i] != '\x1b') {
            out += trimmed[i];
            continue;
        }
        // Drop the escape sequence up to and including its final ASCII letter.
        std::size_t j = i + 1;
        // For "\x1b[32mINFO" the scan stops at 'm' and copying resumes at 'I'. A sequence with no
        // letter after it drops the rest of the line. Scanning bytes is enough, because no byte of
        // a multi-byte UTF-8 character is an ASCII letter.
        while (j < trimmed.size() && !((trimmed[j] >= 'A' && trimmed[j] <= 'Z') ||
                                       (trimmed[j] >= 'a' && trimmed[j] <= 'z')))
            ++j;
        i = j;  // loop's ++i steps past the letter (or past the end)
    }
    // A line made only of escape sequences passes the first emptiness check and is caught here.
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace recorder_support::log
