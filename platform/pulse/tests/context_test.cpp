// The PulseAudio connection: READY against the test server, a clear error without one,
// operations whose callbacks have run when run_operation returns, and the name of its thread.
#include "context.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "desktop_fixtures/require_desktop.h"

namespace {

using platform::pulse::Context;

// Exercises the connection through real queries: each test connects, passes run_operation a lambda
// that starts a libpulse request, and then reads what the callback stored in the test's locals.
// Those reads come straight after the call, without waiting, so they hold only if the callbacks
// have finished by then. The last test points PULSE_SERVER at a missing socket instead and expects
// the connection itself to fail.
TEST(PulseContext, RunOperationReturnsAfterItsCallbacks) {
    REQUIRE_DESKTOP(Pulse);
    auto context = Context::connect("trevalon-test");
    ASSERT_TRUE(context.ok()) << context.error();

    struct Seen {
        std::string default_sink;
        int sources = 0;
    } seen;
    auto info = (*context)->run_operation([&](pa_context* c) {
        return pa_context_get_server_info(
            c,
            [](pa_context*, const pa_server_info* i, void* data) {
                static_cast<Seen*>(data)->default_sink = i->default_sink_name;
            },
            &seen);
    });
    ASSERT_TRUE(info.ok()) << info.error();
    EXPECT_FALSE(seen.default_sink.empty());

    auto list = (*context)->run_operation([&](pa_context* c) {
        return pa_context_get_source_info_list(
            c,
            [](pa_context*, const pa_source_info* i, int eol, void* data) {
                // The list callback runs once per source with eol at 0, then a last time with eol
                // set and no entry, which must not be counted.
                if (eol == 0 && i != nullptr) ++static_cast<Seen*>(data)->sources;
            },
            &seen);
    });
    ASSERT_TRUE(list.ok()) << list.error();
    EXPECT_GT(seen.sources, 0);
}

TEST(PulseContext, RefusedOperationIsAnError) {
    REQUIRE_DESKTOP(Pulse);
    auto context = Context::connect("trevalon-test");
    ASSERT_TRUE(context.ok()) << context.error();
    // A null operation is how libpulse says that a request could not be started; it has to come
    // back as an error instead of being waited for.
    auto refused = (*context)->run_operation([](pa_context*) { return nullptr; });
    EXPECT_FALSE(refused.ok());
}

// Only the connection's own thread takes the name; the caller keeps its own.
TEST(PulseContext, NamesItsOwnThreadAndNotTheCaller) {
    REQUIRE_DESKTOP(Pulse);
    std::string caller, loop;
    // The renaming happens on a throwaway thread, so the test runner's own thread keeps its name.
    // A failed ASSERT leaves only this lambda; the comparisons after join then see empty strings
    // and fail too.
    std::thread([&] {
        pthread_setname_np(pthread_self(), "the-caller");
        auto context =
            Context::connect("trevalon-test", std::chrono::milliseconds(5000), "the-loop");
        ASSERT_TRUE(context.ok()) << context.error();
        // The server's answer is handled on the connection's thread.
        auto asked = (*context)->run_operation([&](pa_context* c) {
            return pa_context_get_server_info(
                c,
                [](pa_context*, const pa_server_info*, void* data) {
                    // Linux limits thread names to 16 bytes with the terminating zero, so this
                    // buffer holds any of them.
                    char name[16] = {};
                    pthread_getname_np(pthread_self(), name, sizeof name);
                    static_cast<std::string*>(data)->assign(name);
                },
                &loop);
        });
        ASSERT_TRUE(asked.ok()) << asked.error();
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        caller = name;
    }).join();
    EXPECT_EQ(caller, "the-caller");
    EXPECT_EQ(loop, "the-loop");
}

TEST(PulseContext, UnreachableServerGivesAFrenchError) {
    // The value is copied because the pointer from getenv may no longer be valid after setenv.
    std::optional<std::string> saved;
    if (const char* s = std::getenv("PULSE_SERVER")) saved = s;
    setenv("PULSE_SERVER", "unix:/nonexistent/trevalon-pulse", 1);
    auto context = Context::connect("trevalon-test", std::chrono::milliseconds(2000));
    // The environment is restored before the first ASSERT, which would leave the test and let
    // later tests inherit the missing socket.
    if (saved)
        setenv("PULSE_SERVER", saved->c_str(), 1);
    else
        unsetenv("PULSE_SERVER");

    ASSERT_FALSE(context.ok());
    // rfind with position 0 tries only the start of the text, so this checks the prefix and leaves
    // the reason after it open.
    EXPECT_EQ(context.error().rfind("connexion à PulseAudio impossible : ", 0), 0u)
        << context.error();
}

}  // namespace
