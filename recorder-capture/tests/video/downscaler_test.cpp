// The downscaler and its band threads: a linear gradient stays linear across every band,
// the crop never bleeds in, alpha comes out opaque, and the threads are started only once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "recorder_capture/band_workers.h"
#include "recorder_capture/downscaler.h"

using namespace recorder_capture;
using recorder_support::ImageView;

namespace {

// W x H BGRX pixels: B = x / 2 and G = y / 2 inside the crop, the fourth byte 0; R = 255
// outside the crop, 0 inside.
std::vector<std::uint8_t> gradient(std::uint32_t width, std::uint32_t height, std::uint32_t crop_w,
                                   std::uint32_t crop_h) {
    std::vector<std::uint8_t> p(std::size_t{width} * height * 4, 0);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* q = &p[(std::size_t{y} * width + x) * 4];
            const bool inside = x < crop_w && y < crop_h;
            q[0] = static_cast<std::uint8_t>(inside ? x / 2 : 0);
            q[1] = static_cast<std::uint8_t>(inside ? y / 2 : 0);
            q[2] = inside ? 0 : 255;
        }
    }
    return p;
}

std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

}  // namespace

TEST(Downscaler, GradientStaysLinearAcrossBandsAndTheCropNeverBleeds) {
    struct Case {
        std::uint32_t width, height, crop_w, crop_h, target_w, target_h;
        std::uint64_t dest_pad;
    } cases[] = {
        {512, 512, 512, 512, 384, 288, 0},
        {600, 560, 512, 510, 256, 255, 32},  // odd target height, padded rows
        {512, 512, 510, 512, 509, 7, 0},     // fewer rows than a band each
    };
    Downscaler scaler;
    for (const auto& c : cases) {
        auto source = gradient(c.width, c.height, c.crop_w, c.crop_h);
        const std::uint64_t stride = std::uint64_t{c.target_w} * 4 + c.dest_pad;
        std::vector<std::uint8_t> dest(stride * c.target_h, 0x55);
        ImageView view{source.data(), std::uint64_t{c.width} * 4, c.width, c.height};
        ASSERT_TRUE(
            scaler.scale(view, c.crop_w, c.crop_h, dest.data(), stride, c.target_w, c.target_h)
                .ok());
        int worst = 0;
        for (std::uint32_t y = 0; y < c.target_h; ++y) {
            for (std::uint32_t x = 0; x < c.target_w; ++x) {
                const std::uint8_t* q = &dest[stride * y + std::size_t{x} * 4];
                // The source position of this target pixel's centre, halved like the gradient.
                const double sx = ((x + 0.5) * c.crop_w / c.target_w - 0.5) / 2;
                const double sy = ((y + 0.5) * c.crop_h / c.target_h - 0.5) / 2;
                worst = std::max({worst, std::abs(q[0] - static_cast<int>(sx + 0.5)),
                                  std::abs(q[1] - static_cast<int>(sy + 0.5))});
                ASSERT_LT(q[2], 3) << "crop bled in at " << x << "," << y;
                ASSERT_EQ(q[3], 255) << x << "," << y;
            }
            // The padding after each row is left alone.
            for (std::uint64_t b = std::uint64_t{c.target_w} * 4; b < stride; ++b)
                ASSERT_EQ(dest[stride * y + b], 0x55);
        }
        // A band written at the wrong rows would be off by whole bands, not a few levels.
        EXPECT_LE(worst, 3) << c.target_w << "x" << c.target_h;
    }
}

TEST(Downscaler, RefusesSizesOutsideTheSource) {
    Downscaler scaler;
    std::vector<std::uint8_t> source(16 * 16 * 4), dest(8 * 8 * 4);
    ImageView view{source.data(), 16 * 4, 16, 16};
    struct Case {
        std::uint32_t crop_w, crop_h, target_w, target_h;
        std::uint64_t dest_stride;
    } cases[] = {{17, 16, 8, 8, 32}, {16, 0, 8, 8, 32}, {16, 16, 0, 8, 32}, {16, 16, 8, 8, 16}};
    for (const auto& c : cases) {
        EXPECT_FALSE(
            scaler
                .scale(view, c.crop_w, c.crop_h, dest.data(), c.dest_stride, c.target_w, c.target_h)
                .ok())
            << c.crop_w << "x" << c.crop_h << " -> " << c.target_w << "x" << c.target_h;
    }
}

TEST(BandWorkers, EveryBandRunsOncePerJobOnThreadsStartedOnce) {
    BandWorkers workers(3);
    ASSERT_EQ(workers.bands(), 4u);
    const std::size_t threads = thread_count();
    for (int job = 0; job < 200; ++job) {
        std::atomic<int> runs[4] = {0, 0, 0, 0};
        workers.run([&](std::uint32_t k) { runs[k].fetch_add(1); });
        for (int k = 0; k < 4; ++k) ASSERT_EQ(runs[k].load(), 1) << "job " << job << " band " << k;
    }
    EXPECT_EQ(thread_count(), threads);
}
