/*
 * Starts named threads and checks what they run with, how they end and where their exceptions go.
 * Results come back through captured references or globals, and each is read after the thread has
 * been joined, since the join is what makes those writes visible.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "recorder_support/thread.h"

using namespace recorder_support;

TEST(NamedThread, HasTheStackSizeAndTheCutNameTheSystemSees) {
    std::size_t stack = 0;
    std::string system_name, our_name;
    auto t = spawn_named("capture-video-and-more", [&] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        char buf[32] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        system_name = buf;
        our_name = current_thread_name();
    });
    ASSERT_TRUE(t.ok());
    t->join();
    EXPECT_EQ(stack, thread_stack_size());
    // The environment variable can change the size, so the 2 MiB figure is checked when it is
    // unset.
    if (!std::getenv("MW_MIN_STACK")) {
        EXPECT_EQ(stack, 2097152u);
    }
    // Linux keeps 16 bytes for a thread name, the final NUL included, so 15 of the 22 characters
    // remain.
    EXPECT_EQ(system_name, "capture-video-a");
    EXPECT_EQ(our_name, "capture-video-and-more");
}

TEST(NamedThread, AnExceptionEndsOnlyThatThread) {
    std::atomic<bool> after{false};
    // Out of a plain std::thread this exception would call std::terminate and end the whole test
    // program.
    auto t = spawn_named("faulty", [] { throw std::runtime_error("boom"); });
    ASSERT_TRUE(t.ok());
    t->join();
    auto t2 = spawn_named("fine", [&] { after = true; });
    ASSERT_TRUE(t2.ok());
    t2->join();
    EXPECT_TRUE(after);
}

namespace {
std::string g_fault_thread, g_fault_text;
std::string g_fault_seen_by;
}  // namespace

TEST(NamedThread, AnExceptionGoesToTheFaultHookOnItsOwnThread) {
    set_thread_fault_hook([](const std::string& thread, std::exception_ptr fault) {
        g_fault_thread = thread;
        g_fault_seen_by = current_thread_name();
        try {
            std::rethrow_exception(fault);
        } catch (const std::exception& e) {
            g_fault_text = e.what();
        }
    });
    auto t = spawn_named("cloud-upload", [] { throw std::runtime_error("boom"); });
    ASSERT_TRUE(t.ok());
    t->join();
    // The hook outlives this test unless cleared, and would go on receiving faults from later
    // ones.
    set_thread_fault_hook(nullptr);
    EXPECT_EQ(g_fault_thread, "cloud-upload");
    EXPECT_EQ(g_fault_seen_by, "cloud-upload");
    EXPECT_EQ(g_fault_text, "boom");
}

TEST(NamedThread, DestroyingAJoinableThreadJoinsIt) {
    std::atomic<int> ran{0};
    {
        auto t = spawn_named("worker", [&] { ran = 1; });
        ASSERT_TRUE(t.ok());
    }
    // The closure writes to ran by reference, so without the join at the end of the block this
    // could read 0.
    EXPECT_EQ(ran, 1);
}
