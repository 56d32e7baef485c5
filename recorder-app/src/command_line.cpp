/*
 * Turns the argument list into the mode to run, or into a usage error when an option's operands
 * are missing or not numbers. The options are tried in a fixed order, host, join, then record, so
 * the first of these present wins wherever it stands; with none of them the window mode is chosen.
 * Operands are read by position after their option.
 */
#include "trevalon/command_line.h"

#include <algorithm>
#include <limits>

#include "trevalon/record_headless.h"

namespace trevalon {

using recorder_support::err;

std::optional<std::uint64_t> parse_number(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so the value cannot wrap: in 18446744073709551616 the value
        // 1844674407370955161 meets the digit 6, (max - 6) / 10 is 1844674407370955160, and the
        // text is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

namespace {

std::optional<std::size_t> find_option(const std::vector<std::string>& args, std::string_view opt) {
    auto it = std::find(args.begin(), args.end(), opt);
    if (it == args.end()) return std::nullopt;
    return static_cast<std::size_t>(it - args.begin());
}

// Argument i as a number, when it exists and is one.
std::optional<std::uint64_t> number_at(const std::vector<std::string>& args, std::size_t i) {
    if (i >= args.size()) return std::nullopt;
    return parse_number(args[i]);
}

AppError usage(std::string_view text) {
    return AppError{std::string(text), std::nullopt};
}

}  // namespace

recorder_support::Result<Mode, AppError> choose_mode(const std::vector<std::string>& args) {
    if (auto i = find_option(args, "--host-session")) {
        auto players = number_at(args, *i + 1);
        auto seconds = number_at(args, *i + 2);
        if (!players || !seconds || *i + 3 >= args.size()) return err(usage(kHostUsage));
        // The take count is the one optional operand: absent or unreadable, it becomes 1.
        std::uint64_t takes = number_at(args, *i + 4).value_or(1);
        // As for --record: every take's stop instant and the run's deadline must stay
        // representable, so the takes' whole time is bounded too.
        if (*seconds > kMaxRecordSeconds || takes > kMaxRecordSeconds ||
            (*seconds > 0 && takes > kMaxRecordSeconds / *seconds))
            return err(usage(kHostUsage));
        HeadlessHost host;
        host.title = args[*i + 3];
        host.players = *players;
        host.duration = std::chrono::seconds(static_cast<std::chrono::seconds::rep>(*seconds));
        host.takes = takes;
        return Mode{HeadlessMode{host}};
    }
    if (auto i = find_option(args, "--join-session")) {
        if (*i + 1 >= args.size()) return err(usage(kJoinUsage));
        return Mode{HeadlessMode{HeadlessJoin{args[*i + 1]}}};
    }
    if (auto i = find_option(args, "--record")) {
        auto seconds = number_at(args, *i + 1);
        if (!seconds) return err(usage(kRecordUsage));
        // The upper bound on the seconds is not checked here but in run_mode.
        return Mode{RecordMode{*seconds}};
    }
    return Mode{WindowMode{}};
}

}  // namespace trevalon
