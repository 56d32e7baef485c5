// Level filter of the log pipeline: default info (GPU layer at warn), or from the environment.
#include <algorithm>

#include "recorder_support/env.h"
#include "recorder_support/log_pipeline.h"
#include "recorder_support/text.h"

namespace recorder_support::log {
namespace {

// Sits one above Level::Error (4), so that "off" fits in the same integer as the real levels.
constexpr int kOff = 5;

// The numbers returned are the values of Level and must change together with that enum. Only ASCII
// letters are folded, so "WARN" and "Warning" both give 3.
std::optional<int> parse_level(std::string_view s) {
    std::string l;
    for (char c : s) l += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (l == "trace") return 0;
    if (l == "debug") return 1;
    if (l == "info") return 2;
    if (l == "warn" || l == "warning") return 3;
    if (l == "error" || l == "err") return 4;
    if (l == "off") return kOff;
    return std::nullopt;
}

// A dot, a slash or an inner blank makes the whole filter fail to parse: "my.module=debug" is
// refused rather than kept as a directive that matches nothing.
bool valid_target(std::string_view t) {
    if (t.empty()) return false;
    return std::all_of(t.begin(), t.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == ':' || c == '-';
    });
}

// True when `target` is `module` or one of its sub-modules.
bool covers(std::string_view module, std::string_view target) {
    // The "::" test stops a shared prefix from counting as a parent: "gpu::core" covers
    // "gpu::core::queue" but not "gpu::core2".
    if (target.size() < module.size() || target.substr(0, module.size()) != module) return false;
    return target.size() == module.size() || target.substr(module.size(), 2) == "::";
}

}  // namespace

Filter Filter::default_filter() {
    Filter f;
    f.directives_.push_back({std::string(kGpuCoreTarget), static_cast<int>(Level::Warn)});
    f.directives_.push_back({std::string(kGpuHalTarget), static_cast<int>(Level::Warn)});
    return f;
}

std::optional<Filter> Filter::parse(std::string_view text) {
    // Starts at Info with no directives, so a parsed filter does not hold the GPU targets at warn
    // unless its text says so.
    Filter f;
    text = trim(text);
    if (text.empty()) return std::nullopt;
    while (!text.empty()) {
        auto comma = text.find(',');
        std::string_view part = trim(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        // Empty parts are skipped, so a doubled or trailing comma is accepted.
        if (part.empty()) continue;
        auto eq = part.find('=');
        if (eq == std::string_view::npos) {
            // A bare word is tried as a level first, and the last such level wins. Otherwise it is
            // a target, let through from Trace (0) upwards.
            if (auto lv = parse_level(part)) {
                f.default_level_ = *lv;
            } else if (valid_target(part)) {
                f.directives_.push_back({std::string(part), 0});
            } else {
                return std::nullopt;
            }
            continue;
        }
        auto target = trim(part.substr(0, eq));
        auto lv = parse_level(trim(part.substr(eq + 1)));
        if (!lv || !valid_target(target)) return std::nullopt;
        f.directives_.push_back({std::string(target), *lv});
    }
    return f;
}

bool Filter::enabled(Level level, std::string_view target) const {
    int threshold = default_level_;
    std::size_t best = 0;
    for (const auto& d : directives_) {
        // The longest covering target wins whatever the order, and >= lets the later of two equal
        // ones win. With "warn,trevalon=info,trevalon::session=debug", a debug record of
        // trevalon::session passes and one of trevalon::upload does not.
        if (covers(d.target, target) && d.target.size() >= best) {
            best = d.target.size();
            threshold = d.level;
        }
    }
    return threshold != kOff && static_cast<int>(level) >= threshold;
}

Filter filter_from_env() {
    if (auto v = env_text(kFilterVariable)) {
        if (auto f = Filter::parse(*v)) return *f;
    }
    // Reached when the variable is unset, is not valid UTF-8 or holds a directive that does not
    // parse.
    return Filter::default_filter();
}

}  // namespace recorder_support::log
