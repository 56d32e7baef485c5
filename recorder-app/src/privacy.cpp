/*
 * Finds the home directory and replaces it with ~ in text, including a copy of the recent log
 * lines.
 */
#include "trevalon/privacy.h"

#include "recorder_support/env.h"
#include "recorder_support/log_pipeline.h"

namespace trevalon {

std::optional<std::string> home_dir() {
    auto candidate = recorder_support::env_text("HOME");
    if (!candidate) candidate = recorder_support::env_text("USERPROFILE");
    // A very short path, such as / or /ab, would match inside unrelated text, so it counts as no
    // home.
    if (!candidate || candidate->size() < 4) return std::nullopt;
    return candidate;
}

std::string redact_home(std::string_view text, const std::optional<std::string>& home) {
    if (!home || home->empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (true) {
        auto hit = text.find(*home, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        out += '~';
        // The search resumes after the match: with the home /home/u, /home/u/x becomes ~/x.
        pos = hit + home->size();
    }
    out.append(text.substr(pos));
    return out;
}

std::vector<std::string> redacted_log_snapshot() {
    auto home = home_dir();
    auto lines = recorder_support::log::RecentLogs::instance().snapshot();
    for (auto& line : lines) line = redact_home(line, home);
    return lines;
}

}  // namespace trevalon
