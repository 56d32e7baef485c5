// The picture buffer pool across threads: a buffer comes back only once every copy of it is
// let go, a reader on another thread is done with it before it is written again (the
// ThreadSanitizer run checks that ordering), and a buffer held past the pool stays whole.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "recorder_capture/buffer_pool.h"

using recorder_capture::BufferPool;

TEST(BufferPool, ABufferComesBackOnlyOnceEveryCopyIsLetGo) {
    BufferPool pool(2);
    auto first = pool.acquire();
    first->assign(64, 7);
    auto copy = first;
    first.reset();
    auto second = pool.acquire();
    EXPECT_NE(second.get(), copy.get()) << "a buffer a copy still holds was given again";
    const auto* address = copy.get();
    copy.reset();
    auto again = pool.acquire();
    EXPECT_EQ(again.get(), address);
    EXPECT_EQ(again->size(), 64u) << "a reused buffer keeps its size";
}

TEST(BufferPool, AReaderOnAnotherThreadIsDoneBeforeTheBufferIsWrittenAgain) {
    BufferPool pool(1);
    std::uint64_t sum = 0;
    for (int round = 0; round < 200; ++round) {
        auto buffer = pool.acquire();
        ASSERT_EQ(pool.size(), 1u);
        buffer->assign(256, static_cast<std::uint8_t>(round));
        std::atomic<bool> released{false};
        std::thread reader([held = std::move(buffer), &sum, &released]() mutable {
            for (auto byte : *held) sum += byte;
            held.reset();
            released.store(true, std::memory_order_relaxed);  // orders nothing on purpose
        });
        while (!released.load(std::memory_order_relaxed)) std::this_thread::yield();
        auto reused = pool.acquire();
        (*reused)[0] = 0;  // the write a reader's late read would race with
        reader.join();
    }
    EXPECT_GT(sum, 0u);
}

TEST(BufferPool, ABufferHeldPastThePoolStaysWhole) {
    std::shared_ptr<std::vector<std::uint8_t>> kept;
    {
        BufferPool pool(4);
        kept = pool.acquire();
        kept->assign(1000, 42);
        auto other = pool.acquire();
        EXPECT_NE(other.get(), kept.get());
    }
    ASSERT_EQ(kept->size(), 1000u);
    EXPECT_EQ(kept->back(), 42);
}
