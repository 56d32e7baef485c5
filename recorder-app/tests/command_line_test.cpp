/*
 * Checks how the command line becomes a run mode, and how numbers and final error texts are read
 * and written. parse_number is tested alone first, because the host and record options take their
 * numbers in the same form. The ChooseMode tests then go through two opposite helpers: chosen
 * expects a mode, usage_error expects a refusal, and both put a program name in front of the
 * listed arguments. The last test fixes the layout of the error report.
 */
#include <gtest/gtest.h>

#include "trevalon/command_line.h"
#include "trevalon/record_headless.h"

using namespace trevalon;

TEST(ParseNumber, AcceptsOnlyPlainUnsigned64BitDecimals) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> value;
    } cases[] = {
        {"060", 60},
        {"+2", 2},
        {"0", 0},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", {}},
        {"99999999999999999999", {}},
        {"-2", {}},
        {"1.5", {}},
        {"", {}},
        {"+", {}},
        {"++1", {}},
        {" 1", {}},
        {"1 ", {}},
        {"x", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_number(c.text), c.value) << c.text;
}

namespace {

// Builds the expected mode in the order of the arguments: title last on the command line's
// required values but first here.
Mode host(const char* title, std::int64_t seconds, std::uint64_t players, std::uint64_t takes) {
    return Mode{HeadlessMode{HeadlessHost{title, std::chrono::seconds(seconds), players, takes}}};
}

// A failed parse is reported without stopping the test, then a default Mode is returned so that
// the missing value is never dereferenced.
Mode chosen(std::vector<std::string> args) {
    args.insert(args.begin(), "trevalon");
    auto m = choose_mode(args);
    EXPECT_TRUE(m.ok()) << (m.ok() ? "" : m.error().message);
    return m.ok() ? *m : Mode{};
}

std::string usage_error(std::vector<std::string> args) {
    args.insert(args.begin(), "trevalon");
    auto m = choose_mode(args);
    EXPECT_FALSE(m.ok());
    return m.ok() ? "" : m.error().message;
}

}  // namespace

TEST(ChooseMode, HostThenJoinThenRecordWhereverTheyStand) {
    EXPECT_EQ(chosen({}), Mode{WindowMode{}});
    EXPECT_EQ(chosen({"--record", "10", "--host-session", "2", "60", "Match"}),
              host("Match", 60, 2, 1));
    EXPECT_EQ(chosen({"--host-session", "+2", "060", "Match", "3"}), host("Match", 60, 2, 3));
    // An unreadable take count falls back to one take, unlike an unreadable player count or
    // duration, which is refused.
    EXPECT_EQ(chosen({"--host-session", "2", "60", "Match", "abc"}), host("Match", 60, 2, 1));
    EXPECT_EQ(chosen({"--host-session", "2", "60", ""}), host("", 60, 2, 1));
    // The session code is kept exactly as typed, inner and outer spaces included.
    EXPECT_EQ(chosen({"--join-session", "  AB CD "}), Mode{HeadlessMode{HeadlessJoin{"  AB CD "}}});
    EXPECT_EQ(chosen({"--record", "0"}), Mode{RecordMode{0}});
    EXPECT_EQ(chosen({"x", "--record", "+10", "--unknown"}), Mode{RecordMode{10}});
    EXPECT_EQ(chosen({"--RECORD", "10"}), Mode{WindowMode{}});
    // Argument 0 is searched too.
    auto m = choose_mode({"--join-session", "code"});
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(*m, Mode{HeadlessMode{HeadlessJoin{"code"}}});
}

TEST(ChooseMode, TheChosenOptionsOwnErrorsEndTheRun) {
    const std::string host(kHostUsage), join(kJoinUsage), record(kRecordUsage);
    EXPECT_EQ(usage_error({"--host-session", "2", "60"}), host);
    EXPECT_EQ(usage_error({"--host-session", "-2", "060", "Match"}), host);
    EXPECT_EQ(usage_error({"--host-session", "2", "1.5", "Match"}), host);
    // A broken host request does not fall back to the valid --record behind it: the option is
    // chosen first, then its own values are judged.
    EXPECT_EQ(usage_error({"--host-session", "2", "x", "Match", "--record", "5"}), host);
    EXPECT_EQ(usage_error({"--join-session"}), join);
    EXPECT_EQ(usage_error({"--record", "5", "--join-session"}), join);
    EXPECT_EQ(usage_error({"--record"}), record);
    EXPECT_EQ(usage_error({"--record", "x"}), record);
    EXPECT_EQ(usage_error({"--record", "18446744073709551616"}), record);
}

TEST(ChooseMode, HostNumbersBeyondARepresentableRunAreTheUsageError) {
    const std::string max = std::to_string(kMaxRecordSeconds);
    const std::string beyond = std::to_string(kMaxRecordSeconds + 1);
    // Not called host as in the previous test, since a local of that name would hide the helper
    // used in the table.
    const std::string host_usage(kHostUsage);
    // The limit applies to seconds times takes: at 60 seconds, kMaxRecordSeconds / 60 takes still
    // fit and one more goes over. The take count is bounded too, as zero seconds with the largest
    // 64-bit count is refused although the product is 0.
    struct Case {
        std::vector<std::string> args;
        std::optional<Mode> mode;  // nothing: the usage error
    } cases[] = {
        {{"2", "99999999999", "Match", "999999999"}, std::nullopt},
        {{"2", beyond, "Match"}, std::nullopt},
        {{"2", max, "Match"}, host("Match", kMaxRecordSeconds, 2, 1)},
        {{"2", "60", "Match", std::to_string(kMaxRecordSeconds / 60)},
         host("Match", 60, 2, kMaxRecordSeconds / 60)},
        {{"2", "60", "Match", std::to_string(kMaxRecordSeconds / 60 + 1)}, std::nullopt},
        {{"2", "0", "Match", max}, host("Match", 0, 2, kMaxRecordSeconds)},
        {{"2", "0", "Match", "18446744073709551615"}, std::nullopt},
        {{"2", "3", "Match", "18446744073709551615"}, std::nullopt},
        // A number of players is only compared, never added to a time.
        {{"18446744073709551615", "60", "Match"}, host("Match", 60, UINT64_MAX, 1)},
    };
    // The rows leave out the option itself, so args[1] is the duration, which labels a failure.
    for (const auto& c : cases) {
        std::vector<std::string> args{"--host-session"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        if (c.mode)
            EXPECT_EQ(chosen(args), *c.mode) << c.args[1];
        else
            EXPECT_EQ(usage_error(args), host_usage) << c.args[1];
    }
}

TEST(AppError, ReportTextWithAndWithoutCause) {
    EXPECT_EQ(error_report_text({"usage : --join-session <code>", std::nullopt}),
              "Error: usage : --join-session <code>\n");
    EXPECT_EQ(error_report_text({"échec", std::string("cause")}),
              "Error: échec\n\nCaused by:\n    cause\n");
}
