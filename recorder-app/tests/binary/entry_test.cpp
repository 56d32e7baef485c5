// Runs the real trevalon binary: usage errors, exit statuses and the first stderr line.
#include <gtest/gtest.h>

#include <regex>

#include "run_binary.h"

using trevalon::testing::run_binary;

namespace {

// Splits on '\n' and drops it: "a\nb\n" gives two entries, not three, while an empty line in the
// middle stays as "".
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        // A last line without a newline ends at the text's end; pos then becomes size + 1, which
        // stops the loop.
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

}  // namespace

TEST(Entry, UsageErrorsEndWithStatusOneAfterTheStartUpRecord) {
    // In the last case "--record 5" is complete, so the error is about --host-session, which lacks
    // its title.
    struct Case {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"--join-session"}, "Error: usage : --join-session <code>"},
        {{"--record", "x"}, "Error: usage : trevalon --record <secondes>"},
        {{"--record", "5", "--host-session", "2", "60"},
         "Error: usage : --host-session <joueurs> <secondes> <titre> [prises]"},
    };
    for (const auto& c : cases) {
        auto r = run_binary(TREVALON_BINARY, c.args,
                            {{"NO_COLOR", "1"}, {"SPDLOG_LEVEL", std::nullopt}});
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.out, "");
        auto l = lines(r.err);
        // Fatal, because l[0] and l[1] are read below.
        ASSERT_EQ(l.size(), 2u) << r.err;
        // regex_match must cover the whole line, so a new version number has to be changed here
        // too.
        EXPECT_TRUE(std::regex_match(
            l[0],
            std::regex(
                R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO trevalon: Morwick Companion version=0\.4\.1)")))
            << l[0];
        EXPECT_EQ(l[1], c.error);
    }
}

TEST(Entry, ColoursUnlessNoColorIsSetAndNotEmpty) {
    // "--record" without its seconds is a usage error, so stderr gets text without a take being
    // made.
    auto coloured = run_binary(TREVALON_BINARY, {"--record"}, {{"NO_COLOR", ""}});
    EXPECT_NE(coloured.err.find("\x1b["), std::string::npos);
    auto plain = run_binary(TREVALON_BINARY, {"--record"}, {{"NO_COLOR", "yes"}});
    EXPECT_EQ(plain.err.find("\x1b["), std::string::npos);
}
