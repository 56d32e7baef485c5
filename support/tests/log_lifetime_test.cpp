// Logging while the program ends, in a child process: the pipeline outlives every static and
// every detached thread, so nothing crashes on the way out.
#include <gtest/gtest.h>

#include <string>

#include "test_support/command_output.h"

namespace {

// The child's stderr, then "status=N" (128 + N when a signal ended it).
std::string run_child(const std::string& mode) {
    return test_support::command_output("NO_COLOR=1 " + std::string(LOG_AT_EXIT_CHILD) + " " +
                                        mode + " 2>&1 >/dev/null; echo status=$?");
}

}  // namespace

TEST(LogLifetime, AStaticDestroyedAfterThePipelineStillLogs) {
    const std::string out = run_child("static");
    EXPECT_TRUE(out.ends_with("status=0\n")) << out;
    EXPECT_NE(out.find("INFO test: dernier mot field=xxx"), std::string::npos) << out;
}

TEST(LogLifetime, ADetachedThreadLoggingAsMainReturnsEndsNothingBadly) {
    for (int run = 0; run < 20; ++run) {
        const std::string out = run_child("thread");
        const auto status = out.substr(out.rfind("status="));
        ASSERT_EQ(status, "status=0\n") << "run " << run;
    }
}
