// The shared-memory frame pool and the screenshot's change check: an image is grabbed into
// again only once nobody holds what it shared, a share outlives the pool and its connection,
// and a screenshot that shows exactly the last one says so instead of copying it.
#include "desktop_fixtures/painting_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "desktop_fixtures/require_desktop.h"
#include "platform/x11/display.h"
#include "platform/x11/screenshot.h"
#include "platform/x11/shm_pool.h"

using namespace platform::x11;
using namespace std::chrono_literals;
using capture_test::PaintingWindow;

namespace {

constexpr std::uint32_t kW = 64, kH = 32;

recorder_support::Result<ShmPool, std::string> pool_for(DisplayConnection& dpy, std::size_t keep) {
    return ShmPool::create(dpy, DefaultVisual(dpy.get(), dpy.screen()),
                           DefaultDepth(dpy.get(), dpy.screen()), kW, kH, keep);
}

// The pixel at the centre of a grab, without the undefined fourth byte.
std::uint32_t centre(const ShmImage& image) {
    std::uint32_t v = 0;
    std::memcpy(&v, image.pixels() + (std::size_t{kH / 2} * kW + kW / 2) * 4, 4);
    return v & 0xFFFFFFu;
}

}  // namespace

TEST(ShmPool, AnImageIsGrabbedIntoAgainOnlyOnceNobodyHoldsItsShare) {
    REQUIRE_DESKTOP(Display);
    // Its own server: a window of a test beside this one cannot cover what is grabbed.
    capture_test::SizedXvfb server(320, 240);
    REQUIRE_STARTED(server.ok(), "a private Xvfb");
    PaintingWindow window(40, 40, kW, kH, 0x102030);
    auto dpy = DisplayConnection::open();
    ASSERT_TRUE(dpy.ok());
    auto pool = pool_for(*dpy, 2);
    ASSERT_TRUE(pool.ok()) << pool.error();
    EXPECT_EQ(pool->size(), 1u);

    auto first = pool->acquire();
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE((*first)->grab(window.id(), 0, 0, kW, kH).ok());
    ASSERT_EQ(centre(**first), 0x102030u);
    std::vector<std::shared_ptr<const void>> shares{(*first)->share()};
    const std::vector<std::uint8_t> seen((*first)->pixels(), (*first)->pixels() + kW * kH * 4);

    // While it is held every grab lands elsewhere, in images made beyond the kept two.
    window.fill(0xA0B0C0);
    XSync(window.display(), False);  // painted before the pool's connection grabs
    std::set<ShmImage*> given{*first};
    for (int i = 0; i < 3; ++i) {
        auto next = pool->acquire();
        ASSERT_TRUE(next.ok());
        EXPECT_TRUE(given.insert(*next).second) << "an image still held was given again";
        ASSERT_TRUE((*next)->grab(window.id(), 0, 0, kW, kH).ok());
        EXPECT_EQ(centre(**next), 0xA0B0C0u);
        shares.push_back((*next)->share());
    }
    EXPECT_EQ(pool->size(), 4u);
    EXPECT_EQ(std::memcmp((*first)->pixels(), seen.data(), seen.size()), 0)
        << "a held picture was written over";

    // All let go: the images beyond the kept two go, and a kept one is given again.
    shares.clear();
    auto again = pool->acquire();
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(pool->size(), 2u);
    EXPECT_TRUE(given.count(*again));
}

TEST(ShmPool, ASharedPictureOutlivesThePoolAndItsConnection) {
    REQUIRE_DESKTOP(Display);
    capture_test::SizedXvfb server(320, 240);
    REQUIRE_STARTED(server.ok(), "a private Xvfb");
    PaintingWindow window(40, 40, kW, kH, 0x405060);
    std::shared_ptr<const void> share;
    const std::uint8_t* pixels = nullptr;
    std::vector<std::uint8_t> seen;
    {
        auto dpy = DisplayConnection::open();
        ASSERT_TRUE(dpy.ok());
        auto pool = pool_for(*dpy, 1);
        ASSERT_TRUE(pool.ok()) << pool.error();
        auto image = pool->acquire();
        ASSERT_TRUE(image.ok());
        ASSERT_TRUE((*image)->grab(window.id(), 0, 0, kW, kH).ok());
        share = (*image)->share();
        pixels = (*image)->pixels();
        seen.assign(pixels, pixels + kW * kH * 4);
    }
    // The encoder may still read a frame after the capture has ended.
    EXPECT_EQ(std::memcmp(pixels, seen.data(), seen.size()), 0);
    std::uint32_t v = 0;
    std::memcpy(&v, pixels + (std::size_t{kH / 2} * kW + kW / 2) * 4, 4);
    EXPECT_EQ(v & 0xFFFFFFu, 0x405060u);
}

// A share read and let go on another thread, as the encoder does: once the pool gives the image
// again, that reader is done, so drawing the cursor into the next grab races with nothing (the
// ThreadSanitizer run checks that ordering). A copy of a share holds the image as the share does.
TEST(ShmPool, AShareLetGoOnAnotherThreadIsDoneBeforeTheImageIsDrawnInto) {
    REQUIRE_DESKTOP(Display);
    capture_test::SizedXvfb server(320, 240);
    REQUIRE_STARTED(server.ok(), "a private Xvfb");
    PaintingWindow window(40, 40, kW, kH, 0x708090);
    auto dpy = DisplayConnection::open();
    ASSERT_TRUE(dpy.ok());
    auto pool = pool_for(*dpy, 1);
    ASSERT_TRUE(pool.ok()) << pool.error();
    std::uint64_t sum = 0;
    for (int round = 0; round < 50; ++round) {
        auto image = pool->acquire();
        ASSERT_TRUE(image.ok());
        ASSERT_TRUE((*image)->grab(window.id(), 0, 0, kW, kH).ok());
        auto share = (*image)->share();
        auto copy = share;
        share.reset();
        EXPECT_TRUE((*image)->in_use()) << "a copy of a share no longer holds the image";
        const std::uint8_t* pixels = (*image)->pixels();
        std::atomic<bool> released{false};
        std::thread reader([held = std::move(copy), pixels, &sum, &released]() mutable {
            for (std::size_t i = 0; i < std::size_t{kW} * kH * 4; i += 4) sum += pixels[i];
            held.reset();
            released.store(true, std::memory_order_relaxed);  // orders nothing on purpose
        });
        while (!released.load(std::memory_order_relaxed)) std::this_thread::yield();
        auto again = pool->acquire();
        ASSERT_TRUE(again.ok());
        (*again)->pixels()[0] = 0xFF;  // as the cursor is drawn into a grab
        reader.join();
    }
    EXPECT_GT(sum, 0u);
}

TEST(ScreenshotChange, BgrxRowsEqualTheirRgbaConversionOnlyWhenEveryPixelDoes) {
    constexpr std::uint32_t w = 7, h = 70;  // a tail after each group of four pixels
    std::vector<std::uint8_t> bgrx(std::size_t{w} * 4 * h);
    for (std::size_t i = 0; i < bgrx.size(); ++i) bgrx[i] = static_cast<std::uint8_t>(i * 7);
    std::vector<std::uint8_t> rgba(bgrx.size());
    bgrx_to_rgba(bgrx.data(), w * 4, w, h, rgba.data(), w * 4);
    struct Case {
        const char* what;
        std::size_t offset;  // the byte of bgrx changed
        bool equal;
    } cases[] = {
        {"the fourth byte only (undefined from the server)", 4 * 9 + 3, true},
        {"a blue byte on the first row", 0, false},
        {"a row between the sparse ones", std::size_t{w} * 4 * 45 + 4 * 2 + 1, false},
        {"the tail pixel of the last row", std::size_t{w} * 4 * 69 + 4 * 6 + 2, false},
    };
    EXPECT_TRUE(bgrx_equals_rgba(bgrx.data(), w * 4, w, h, rgba.data(), w * 4));
    for (const auto& c : cases) {
        auto changed = bgrx;
        changed[c.offset] ^= 0x5A;
        EXPECT_EQ(bgrx_equals_rgba(changed.data(), w * 4, w, h, rgba.data(), w * 4), c.equal)
            << c.what;
    }
}

TEST(ScreenshotChange, AScreenshotOfAnUnchangedWindowSaysSoAndAChangeIsShotAgain) {
    // Its own server: nothing else draws over the window.
    capture_test::SizedXvfb server(640, 480);
    REQUIRE_STARTED(server.ok(), "a private Xvfb");
    PaintingWindow window(10, 10, 120, 90, 0x336699);
    auto shots = Screenshotter::open();
    ASSERT_TRUE(shots.ok()) << shots.error();
    std::vector<std::uint8_t> last;
    auto first = shots->window(window.id(), last);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_FALSE(first->same);
    const PreviousShot previous{last.data(), first->width, first->height};

    std::vector<std::uint8_t> next;
    auto again = shots->window(window.id(), next, previous);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_TRUE(again->same);
    EXPECT_TRUE(next.empty()) << "an unchanged shot is not copied";

    window.fill_rect(100, 80, 1, 1, 0x336698);  // one pixel, in a row between the sparse ones
    std::this_thread::sleep_for(100ms);
    auto changed = shots->window(window.id(), next, previous);
    ASSERT_TRUE(changed.ok()) << changed.error();
    EXPECT_FALSE(changed->same);
    ASSERT_EQ(next.size(), last.size());
    EXPECT_NE(next, last);
}
