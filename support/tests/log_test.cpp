/*
 * Follows a log record from its formatted line to the ring of recent lines, with the filter that
 * decides whether it gets there. Formatting, cleaning and filtering are checked on local values.
 * The ring is a single instance shared by the whole process, so its tests must hold whatever
 * earlier ones left in it.
 */
#include <gtest/gtest.h>

#include <regex>

#include "recorder_support/log_pipeline.h"

using namespace recorder_support::log;

TEST(LogLine, HasTheExactPlainFormat) {
    Record r{Level::Info, "trevalon", "Morwick Companion", {{"version", "0.4.1"}, {"n", 3}}};
    std::string line = format_line(r, false);
    std::regex re(
        R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO trevalon: Morwick Companion version=0\.4\.1 n=3\n)");
    // The whole line must match, final newline included. The two blanks before INFO come from the
    // level being right-aligned to five characters, the width of ERROR.
    EXPECT_TRUE(std::regex_match(line, re)) << line;
    Record w{Level::Warn, "recorder_capture::video", "x", {}};
    EXPECT_NE(format_line(w, false).find("Z  WARN recorder_capture::video: x\n"),
              std::string::npos);
    EXPECT_NE(format_line(w, true).find("\x1b["), std::string::npos);
}

TEST(LogLine, FieldValuesStayOnTheLineWithTheirControlsEscaped) {
    struct Case {
        std::string value;
        // What the line must show for the value. The NUL case gives its length, 12, because a
        // string built from the bare literal would stop at "nul". The 8-bit case splits its
        // literal so that the 2 is not read as part of the hex escape.
        std::string written;
    } cases[] = {
        {"/favicon.ico", "/favicon.ico"},
        {"a\x1b[31mrouge\r\nfaux 2025-01-31T09:05:07Z ERROR x: y",
         "a\\u{1b}[31mrouge\\r\\nfaux "
         "2025-01-31T09:05:07Z ERROR x: y"},
        {std::string("nul\0tab\tdel\x7f", 12), "nul\\0tab\\tdel\\u{7f}"},
        {"c1 \xc2\x9b"
         "2J",
         "c1 \\u{9b}2J"},                                // an 8-bit CSI
        {"Some(\"C:\\\\x\") é", "Some(\"C:\\\\x\") é"},  // nothing else changes
    };
    for (const auto& c : cases) {
        Record r{Level::Info, "t", "m", {{"v", c.value}}};
        std::string line = format_line(r, false);
        EXPECT_TRUE(line.ends_with(" t: m v=" + c.written + "\n")) << line;
        // The first newline found is also the last character, so a value cannot start a forged
        // second line.
        EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
        EXPECT_EQ(line.find('\r'), std::string::npos) << line;
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    }
}

TEST(LogLine, CleaningForTheRing) {
    struct Case {
        std::string raw;
        // Empty when nothing is left worth keeping. The expected values fit trimming the raw
        // line's end before removing colour codes: in "text \x1b[0m\n" the blank is shielded by
        // the reset, while the blanks after "world" are at the end and go.
        std::optional<std::string> kept;
    } cases[] = {
        {"\x1b[2mhello\x1b[0m world  \n", "hello world"},
        {"\x1b[31m\x1b[0m\n", std::nullopt},           // only colour codes
        {"text \x1b[0m\n", "text "},                   // blank before a final reset stays
        {"a\x1b[3", "a"},                              // unfinished sequence dropped
        {"bad \xff byte\n", "bad \xef\xbf\xbd byte"},  // lossy UTF-8
        {"two\nlines\n", "two\nlines"},                // one entry
        {"   \n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_line(c.raw), c.kept) << c.raw;
}

TEST(LogFilter, DefaultAndParsedDirectives) {
    auto d = Filter::default_filter();
    EXPECT_TRUE(d.enabled(Level::Info, "trevalon"));
    EXPECT_FALSE(d.enabled(Level::Debug, "trevalon"));
    EXPECT_FALSE(d.enabled(Level::Info, kGpuCoreTarget));
    // A rule for a target also covers what follows it after "::".
    EXPECT_TRUE(d.enabled(Level::Warn, std::string(kGpuHalTarget) + "::vulkan"));

    // The longest matching target decides, not the most permissive rule: trevalon::app gets debug
    // from trevalon, trevalon::session is silenced even for errors, and recorder_capture falls
    // back to the bare warn.
    auto f = Filter::parse("warn,trevalon=debug,trevalon::session=off");
    ASSERT_TRUE(f);
    EXPECT_FALSE(f->enabled(Level::Info, "recorder_capture"));
    EXPECT_TRUE(f->enabled(Level::Debug, "trevalon::app"));
    EXPECT_FALSE(f->enabled(Level::Error, "trevalon::session"));
    EXPECT_FALSE(f->enabled(Level::Debug, "trevalonx"));  // not a sub-module
    // An unknown level fails the whole parse instead of being skipped.
    EXPECT_FALSE(Filter::parse("trevalon=loud"));
    EXPECT_FALSE(Filter::parse(""));
}

TEST(RecentLogs, The301stLineEvictsTheFirst) {
    auto& logs = RecentLogs::instance();
    // Pushing 301 lines into 300 places also flushes out anything other tests wrote, so the result
    // does not depend on test order.
    for (int i = 0; i < 301; ++i) logs.push("line " + std::to_string(i));
    auto snap = logs.snapshot();
    ASSERT_EQ(snap.size(), 300u);
    EXPECT_EQ(snap.front(), "line 1");
    EXPECT_EQ(snap.back(), "line 300");
}

TEST(RecentLogs, WrittenRecordsReachTheRingCleaned) {
    write(Level::Info, "trevalon::test", "marqueur unique", {{"k", "v"}});
    write(Level::Debug, "trevalon::test", "filtré");
    auto snap = RecentLogs::instance().snapshot();
    ASSERT_FALSE(snap.empty());
    // The info line being the last entry also shows that the debug record written after it added
    // nothing.
    EXPECT_NE(snap.back().find("INFO trevalon::test: marqueur unique k=v"), std::string::npos);
    EXPECT_EQ(snap.back().find('\x1b'), std::string::npos);
    for (const auto& l : snap) EXPECT_EQ(l.find("filtré"), std::string::npos);
}
