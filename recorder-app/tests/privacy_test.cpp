/*
 * Checks how the home folder is hidden in log text. The first test calls redact_home with the
 * folder passed in, so it needs no environment. The other two use the HomeEnv fixture, because
 * home_dir and the log snapshot depend on HOME and USERPROFILE, which belong to the whole process
 * and must be restored between tests.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "recorder_support/log_pipeline.h"
#include "trevalon/privacy.h"

using namespace trevalon;

namespace {

// Sets or unsets HOME and USERPROFILE for one test and puts them back afterwards.
class HomeEnv : public ::testing::Test {
  protected:
    // A variable that is unset leaves no entry in saved_, and TearDown takes that absence as the
    // order to unset it again.
    void SetUp() override {
        for (const char* n : {"HOME", "USERPROFILE"})
            if (const char* v = getenv(n)) saved_[n] = v;
    }
    void TearDown() override {
        for (const char* n : {"HOME", "USERPROFILE"}) {
            if (saved_.count(n))
                setenv(n, saved_[n].c_str(), 1);
            else
                unsetenv(n);
        }
    }
    // A null value unsets the variable, which is a different case from setting it to an empty
    // string.
    static void set(const char* n, const char* v) {
        if (v)
            setenv(n, v, 1);
        else
            unsetenv(n);
    }
    std::map<std::string, std::string> saved_;
};

}  // namespace

TEST(RedactHome, ReplacesEveryOccurrenceLeftToRight) {
    const std::optional<std::string> home = "C:\\Users\\joueur";
    EXPECT_EQ(redact_home("C:\\Users\\joueur\\Videos", home), "~\\Videos");
    // Both occurrences are replaced, and the second keeps what follows it: "/a/b/c" becomes "~/c".
    EXPECT_EQ(redact_home("/a/b /a/b/c", std::string("/a/b")), "~ ~/c");
    EXPECT_EQ(redact_home("aaaa", std::string("aa")), "~~");  // never overlapping
    EXPECT_EQ(redact_home("aaa", std::string("aa")), "~a");
    EXPECT_EQ(redact_home("/home/X", std::string("/home/x")), "/home/X");  // case-sensitive
    EXPECT_EQ(redact_home("/home/x", std::nullopt), "/home/x");
}

TEST_F(HomeEnv, HomeDirRules) {
    struct Case {
        const char* home;
        const char* profile;
        std::optional<std::string> expected;
    } cases[] = {
        {"/home/joueur", "C:\\Users\\autre", "/home/joueur"},
        {"C:\\", nullptr, std::nullopt},          // shorter than 4 bytes
        {"", "C:\\Users\\joueur", std::nullopt},  // empty HOME: USERPROFILE not tried
        {nullptr, "C:\\Users\\joueur", "C:\\Users\\joueur"},
        {nullptr, nullptr, std::nullopt},
        {"/h\xff\xfe", "C:\\Users\\joueur", "C:\\Users\\joueur"},  // HOME not UTF-8
    };
    for (const auto& c : cases) {
        set("HOME", c.home);
        set("USERPROFILE", c.profile);
        // The fallback text keeps a null pointer from being streamed when HOME is unset in the
        // case.
        EXPECT_EQ(home_dir(), c.expected) << (c.home ? c.home : "(unset)");
    }
}

TEST_F(HomeEnv, SnapshotRedactsACopyAndLeavesTheRingAlone) {
    set("HOME", "C:\\Users\\joueur");
    // The ring is a shared instance that may already hold lines, so the checks look at the last
    // entry and not at the size.
    auto& ring = recorder_support::log::RecentLogs::instance();
    ring.push("fichier C:\\Users\\joueur\\Videos\\a.mp4");
    auto snap = redacted_log_snapshot();
    ASSERT_FALSE(snap.empty());
    EXPECT_EQ(snap.back(), "fichier ~\\Videos\\a.mp4");
    EXPECT_EQ(ring.snapshot().back(), "fichier C:\\Users\\joueur\\Videos\\a.mp4");
}
