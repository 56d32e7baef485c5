// The command line: which of the modes runs, and its arguments.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "recorder_support/result.h"
#include "trevalon/app_error.h"

namespace trevalon {

struct HeadlessHost {
    std::string title;
    std::chrono::seconds duration;
    std::uint64_t players = 0;
    std::uint64_t takes = 1;
    bool operator==(const HeadlessHost&) const = default;
};

struct HeadlessJoin {
    std::string code;
    bool operator==(const HeadlessJoin&) const = default;
};

using HeadlessMode = std::variant<HeadlessHost, HeadlessJoin>;

struct WindowMode {
    bool operator==(const WindowMode&) const = default;
};
struct RecordMode {
    std::uint64_t seconds = 0;
    bool operator==(const RecordMode&) const = default;
};

using Mode = std::variant<WindowMode, RecordMode, HeadlessMode>;

inline constexpr std::string_view kHostUsage =
    "usage : --host-session <joueurs> <secondes> <titre> [prises]";
inline constexpr std::string_view kJoinUsage = "usage : --join-session <code>";
inline constexpr std::string_view kRecordUsage = "usage : trevalon --record <secondes>";

// An unsigned 64-bit decimal: at most one leading "+", then digits only.
std::optional<std::uint64_t> parse_number(std::string_view text);

// Chooses the mode from every argument, argument 0 included: host, then join, then record,
// wherever they stand; the chosen option's own argument errors end the run.
recorder_support::Result<Mode, AppError> choose_mode(const std::vector<std::string>& args);

}  // namespace trevalon
