// The latest-picture slot and the converter that fills it: what a reader sees, the close
// message, the buffer pool, cropping, downscaling and its one-time fallback.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "recorder_capture/frame_converter.h"
#include "recorder_capture/frame_slot.h"
#include "test_support/log_recorder.h"

using namespace recorder_capture;

namespace {

std::vector<std::uint8_t> bytes_of(std::uint8_t value, std::size_t n) {
    return std::vector<std::uint8_t>(n, value);
}

void store_filled(FrameSlot& slot, std::uint8_t value) {
    auto b = bytes_of(value, 16);
    slot.store(2, 2, 8, b.data(), b.size());
}

// A surface of BGRA pixels, each byte set to `value`.
struct Surface {
    std::uint32_t width, height;
    std::uint64_t stride;
    std::vector<std::uint8_t> pixels;
    Surface(std::uint32_t w, std::uint32_t h, std::uint8_t value, std::uint64_t pad = 0)
        : width(w), height(h), stride(std::uint64_t{w} * 4 + pad), pixels(stride * h, value) {}
    recorder_support::ImageView view() const { return {pixels.data(), stride, width, height}; }
};

class FakeDownscale final : public Downscale {
  public:
    explicit FakeDownscale(bool fail, int* calls) : fail_(fail), calls_(calls) {}
    recorder_support::Status<std::string> run(const recorder_support::ImageView&, PictureSize,
                                              std::uint8_t* dest, std::uint64_t dest_stride,
                                              PictureSize target) override {
        ++*calls_;
        if (fail_) return recorder_support::err(std::string("pas de processeur"));
        for (std::uint32_t y = 0; y < target.height; ++y) {
            std::fill_n(dest + dest_stride * y, target.width * 4, std::uint8_t{7});
        }
        return recorder_support::ok_unit();
    }

  private:
    bool fail_;
    int* calls_;
};

}  // namespace

TEST(FrameSlot, ReaderSeesEachStoredPictureOnce) {
    auto slot = std::make_shared<FrameSlot>();
    FrameReader reader(slot);
    auto empty = reader.read_latest();
    ASSERT_TRUE(empty.ok());
    EXPECT_FALSE(empty->has_value());

    store_filled(*slot, 1);
    store_filled(*slot, 2);  // replaces the first before anyone read it
    EXPECT_EQ(slot->generation(), 2u);
    auto read = reader.read_latest();
    ASSERT_TRUE(read.ok());
    ASSERT_TRUE(read->has_value());
    const Picture& p = **read;
    EXPECT_EQ(p.format, PixelFormat::Bgra);
    EXPECT_EQ(p.width, 2u);
    EXPECT_EQ(p.height, 2u);
    EXPECT_EQ(p.stride, 8u);
    EXPECT_EQ((*p.data)[0], 2);
    auto again = reader.read_latest();
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(again->has_value());
}

// A reader bounded by its slot's start takes the newest picture taken before it, never one
// taken after it, and never the same picture twice.
TEST(FrameSlot, BoundedReadTakesTheNewestPictureTakenBeforeTheBound) {
    using namespace std::chrono_literals;
    const auto t0 = recorder_support::now();
    auto store_at = [](FrameSlot& slot, std::uint8_t value, recorder_support::Instant at) {
        auto b = bytes_of(value, 16);
        slot.store(2, 2, 8, b.data(), b.size(), at);
    };
    struct Read {
        std::optional<std::chrono::milliseconds> bound;  // after t0; none: unbounded
        int expected;                                    // first byte, 0 for nothing new
    };
    struct Case {
        const char* what;
        std::vector<Read> reads;  // after pictures 1 (t0 + 0) and 2 (t0 + 10 ms)
    } cases[] = {
        {"both before the bound", {{20ms, 2}, {20ms, 0}}},
        {"late reader: the second was taken after its bound", {{5ms, 1}, {40ms, 2}, {40ms, 0}}},
        {"both at or after the bound", {{0ms, 0}, {std::nullopt, 2}}},
        {"unbounded", {{std::nullopt, 2}, {5ms, 0}}},
    };
    for (const auto& c : cases) {
        auto slot = std::make_shared<FrameSlot>();
        FrameReader reader(slot);
        store_at(*slot, 1, t0);
        store_at(*slot, 2, t0 + 10ms);
        for (std::size_t i = 0; i < c.reads.size(); ++i) {
            const auto& r = c.reads[i];
            auto read = r.bound ? reader.read_latest(t0 + *r.bound) : reader.read_latest();
            ASSERT_TRUE(read.ok());
            const int got = read->has_value() ? (*(**read).data)[0] : 0;
            EXPECT_EQ(got, r.expected) << c.what << ", read " << i;
        }
    }
    // Once a third picture arrives, the second is still there for a reader bounded before it.
    auto slot = std::make_shared<FrameSlot>();
    FrameReader reader(slot);
    store_at(*slot, 1, t0);
    ASSERT_TRUE(reader.read_latest(t0 + 5ms)->has_value());
    store_at(*slot, 2, t0 + 10ms);
    store_at(*slot, 3, t0 + 50ms);
    auto read = reader.read_latest(t0 + 40ms);
    ASSERT_TRUE(read.ok() && read->has_value());
    EXPECT_EQ((*(**read).data)[0], 2);
}

// A bounded reader that finds nothing new waits for a picture of its slot still being read,
// and only for that one: not for a picture taken after its bound, nor past a flight that ended
// without a store.
TEST(FrameSlot, BoundedReadWaitsOnlyForAPictureOfItsSlotInFlight) {
    using namespace std::chrono_literals;
    struct Case {
        const char* what;
        std::chrono::milliseconds taken;  // of the picture in flight, from the bound
        bool stored;                      // stored after 50 ms, else its flight ends then
        int expected;
        bool waits;  // the read returns only once the flight is over
    } cases[] = {
        {"taken before the bound, then stored", -5ms, true, 7, true},
        {"taken before the bound, never stored", -5ms, false, 0, true},
        {"taken after the bound", 5ms, true, 0, false},
    };
    for (const auto& c : cases) {
        auto slot = std::make_shared<FrameSlot>();
        FrameReader reader(slot);
        const auto bound = recorder_support::now();
        const auto taken = bound + c.taken;
        slot->begin_flight(taken);
        std::thread capture([&] {
            std::this_thread::sleep_for(50ms);
            if (c.stored) {
                auto b = bytes_of(7, 16);
                slot->store(2, 2, 8, b.data(), b.size(), taken);
            }
            slot->end_flight(taken);
        });
        const auto asked = std::chrono::steady_clock::now();
        auto read = reader.read_latest(bound, asked + 2s);
        const auto waited = std::chrono::steady_clock::now() - asked;
        capture.join();
        ASSERT_TRUE(read.ok());
        EXPECT_EQ(read->has_value() ? (*(**read).data)[0] : 0, c.expected) << c.what;
        if (c.waits) {
            EXPECT_GE(waited, 40ms) << c.what;
            EXPECT_LT(waited, 1500ms) << c.what << ": waited for the deadline, not the flight";
        } else {
            EXPECT_LT(waited, 40ms) << c.what;
        }
    }
}

TEST(FrameSlot, AConversionThatThrowsEndsItsFlight) {
    using namespace std::chrono_literals;
    class ThrowingDownscale final : public Downscale {
      public:
        recorder_support::Status<std::string> run(const recorder_support::ImageView&, PictureSize,
                                                  std::uint8_t*, std::uint64_t,
                                                  PictureSize) override {
            std::this_thread::sleep_for(50ms);
            throw std::bad_alloc();
        }
    };
    auto slot = std::make_shared<FrameSlot>();
    FrameReader reader(slot);
    const auto bound = recorder_support::now();
    const auto taken = bound - 5ms;
    Surface big(64, 64, 9);
    FrameConverter converter({16, 16}, std::make_unique<ThrowingDownscale>());
    std::thread capture([&] {
        try {
            FlightMark flight(*slot, taken);
            (void)converter.convert(big.view(), 64, 64, *slot, taken);
        } catch (const std::bad_alloc&) {
        }
    });
    std::this_thread::sleep_for(10ms);  // the flight has begun
    const auto asked = std::chrono::steady_clock::now();
    auto read = reader.read_latest(bound, asked + 3s);
    const auto waited = std::chrono::steady_clock::now() - asked;
    capture.join();
    ASSERT_TRUE(read.ok());
    EXPECT_FALSE(read->has_value());
    EXPECT_LT(waited, 2s) << "waited for the deadline: the flight never ended";
    // Later reads do not wait at all.
    const auto again = std::chrono::steady_clock::now();
    (void)reader.read_latest(recorder_support::now(), again + 3s);
    EXPECT_LT(std::chrono::steady_clock::now() - again, 1s);
}

TEST(FrameSlot, CloseMessageFailsEveryReadEvenWithPicturesStored) {
    auto slot = std::make_shared<FrameSlot>();
    FrameReader reader(slot);
    store_filled(*slot, 1);
    slot->set_close_message("la source capturée a été fermée");
    store_filled(*slot, 2);
    for (int i = 0; i < 3; ++i) {
        auto read = reader.read_latest();
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error().message(), "capture en flux : la source capturée a été fermée");
    }
}

TEST(FrameSlot, InactiveSlotIgnoresStores) {
    FrameSlot slot;
    slot.deactivate();
    store_filled(slot, 1);
    EXPECT_EQ(slot.generation(), 0u);
    EXPECT_EQ(slot.latest().data, nullptr);
}

TEST(FrameSlot, PoolReusesFreeBuffersOnlyAndHoldsAtMostSixteen) {
    auto slot = std::make_shared<FrameSlot>();
    FrameReader reader(slot);
    // Pictures held downstream are never overwritten, however many pile up.
    std::vector<Picture> held;
    for (int i = 0; i < 40; ++i) {
        store_filled(*slot, static_cast<std::uint8_t>(i));
        auto read = reader.read_latest();
        ASSERT_TRUE(read.ok() && read->has_value());
        held.push_back(std::move(**read));
    }
    EXPECT_EQ(slot->pooled_buffers(), FrameSlot::kPoolCapacity);
    for (int i = 0; i < 40; ++i) EXPECT_EQ((*held[i].data)[0], i) << i;

    // Once released, a pooled buffer is reused rather than a new one made.
    const auto* reused = held[0].data->data();
    held.clear();
    store_filled(*slot, 99);  // the slot's own latest (39) is still held by the slot
    auto read = reader.read_latest();
    ASSERT_TRUE(read.ok() && read->has_value());
    EXPECT_EQ((**read).data->data(), reused);
    EXPECT_EQ((*(**read).data)[0], 99);
    EXPECT_EQ(slot->pooled_buffers(), FrameSlot::kPoolCapacity);
}

TEST(FrameConverter, CropsToContentAndMakesSidesEven) {
    struct Case {
        std::uint32_t surface_w, surface_h;
        std::int32_t content_w, content_h;
        std::uint32_t out_w, out_h;  // 0: nothing stored
    } cases[] = {
        {100, 80, 51, 41, 50, 40},     // content smaller: cropped, then even
        {100, 80, 300, 200, 100, 80},  // content larger than the surface: the surface
        {101, 81, 101, 81, 100, 80},  {100, 80, 1, 80, 0, 0},  // one pixel wide: nothing
        {100, 80, 0, -3, 0, 0},
    };
    for (const auto& c : cases) {
        FrameSlot slot;
        FrameConverter converter({1920, 1080}, nullptr);
        Surface surface(c.surface_w, c.surface_h, 5, 12);
        ASSERT_TRUE(converter.convert(surface.view(), c.content_w, c.content_h, slot).ok());
        auto latest = slot.latest();
        if (c.out_w == 0) {
            EXPECT_EQ(slot.generation(), 0u) << c.content_w;
            continue;
        }
        ASSERT_NE(latest.data, nullptr);
        EXPECT_EQ(latest.width, c.out_w);
        EXPECT_EQ(latest.height, c.out_h);
        EXPECT_EQ(latest.stride, surface.stride);  // the surface's row pitch is kept
        EXPECT_EQ(latest.data->size(), c.out_w * 4 + surface.stride * (c.out_h - 1));
    }
}

TEST(FrameConverter, DownscalesLargerContentToTheTarget) {
    FrameSlot slot;
    int calls = 0;
    FrameConverter converter({100, 50}, std::make_unique<FakeDownscale>(false, &calls));
    Surface big(200, 100, 5);
    ASSERT_TRUE(converter.convert(big.view(), 200, 100, slot).ok());
    auto latest = slot.latest();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(latest.width, 100u);
    EXPECT_EQ(latest.height, 50u);
    EXPECT_EQ(latest.stride, 400u);
    EXPECT_EQ((*latest.data)[0], 7);
    // Content that shrank below the target is no longer downscaled.
    ASSERT_TRUE(converter.convert(big.view(), 61, 31, slot).ok());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(slot.latest().width, 60u);
    EXPECT_EQ(slot.latest().height, 30u);
}

TEST(FrameConverter, FailedDownscaleWarnsOnceThenCopiesFullSize) {
    test_support::LogRecorder logs;
    FrameSlot slot;
    int calls = 0;
    FrameConverter converter({100, 50}, std::make_unique<FakeDownscale>(true, &calls));
    Surface big(201, 100, 5);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(converter.convert(big.view(), 201, 100, slot).ok());
        EXPECT_EQ(slot.latest().width, 200u);
        EXPECT_EQ(slot.latest().height, 100u);
    }
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(converter.downscale_enabled());
    const auto warnings = logs.records(recorder_support::log::Level::Warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message,
              "réduction GPU indisponible (pas de processeur) : copie pleine taille, l'encodeur "
              "réduira");
}

TEST(FrameConverter, SwscaleKeepsAFlatColourAndSetsAlpha) {
    FrameSlot slot;
    FrameConverter converter({320, 180}, make_bilinear_downscale());
    Surface big(1280, 720, 0);
    for (std::size_t i = 0; i < big.pixels.size(); i += 4) {
        big.pixels[i] = 200;      // B
        big.pixels[i + 1] = 100;  // G
        big.pixels[i + 2] = 50;   // R
        big.pixels[i + 3] = 0;    // X: undefined from the server
    }
    ASSERT_TRUE(converter.convert(big.view(), 1280, 720, slot).ok());
    auto latest = slot.latest();
    ASSERT_EQ(latest.width, 320u);
    ASSERT_EQ(latest.height, 180u);
    const auto& px = *latest.data;
    for (std::size_t offset :
         {std::size_t{0}, latest.stride * 90 + 160 * 4, latest.stride * 179 + 319 * 4}) {
        // Fast bilinear rounds a flat colour down by a few levels at most.
        EXPECT_NEAR(px[offset], 200, 4);
        EXPECT_NEAR(px[offset + 1], 100, 4);
        EXPECT_NEAR(px[offset + 2], 50, 4);
        EXPECT_EQ(px[offset + 3], 255);
    }
}

// A surface drawn again with the same pixels (a window repainting its own preview) is nothing
// new: the reader finds nothing and keeps the buffer it has. Any changed pixel is new, on a
// compared row or between them, at full size or downscaled.
TEST(FrameConverter, TheSamePixelsAgainAreNothingNewAndAnyChangedPixelIsNew) {
    struct Case {
        const char* what;
        bool downscale;
        std::size_t changed;  // byte offset changed in the second surface; SIZE_MAX: none
        bool is_new;
    };
    constexpr std::uint32_t kW = 64, kH = 100;
    constexpr std::uint64_t kStride = kW * 4 + 12;
    constexpr auto kNone = static_cast<std::size_t>(-1);
    const Case cases[] = {
        {"the same pixels", false, kNone, false},
        {"the first pixel", false, 0, true},
        {"a row between the compared ones", false, kStride * 45 + 20 * 4 + 1, true},
        {"the last pixel of the short last row", false, kStride * 99 + 63 * 4 + 2, true},
        {"the row padding only", false, kStride * 10 + kW * 4 + 1, false},
        {"the same pixels, downscaled", true, kNone, false},
    };
    for (const Case& c : cases) {
        auto slot = std::make_shared<FrameSlot>();
        FrameReader reader(slot);
        int calls = 0;
        FrameConverter converter(
            {32, 50}, c.downscale ? std::make_unique<FakeDownscale>(false, &calls) : nullptr);
        Surface first(kW, kH, 5, 12);
        ASSERT_TRUE(converter.convert(first.view(), kW, kH, *slot).ok()) << c.what;
        auto read = reader.read_latest();
        ASSERT_TRUE(read.ok() && read->has_value()) << c.what;
        const SharedPixels shown = (**read).data;

        Surface second(kW, kH, 5, 12);
        if (c.changed != kNone) second.pixels[c.changed] = 6;
        ASSERT_TRUE(converter.convert(second.view(), kW, kH, *slot).ok()) << c.what;
        auto again = reader.read_latest();
        ASSERT_TRUE(again.ok()) << c.what;
        EXPECT_EQ(again->has_value(), c.is_new) << c.what;
        EXPECT_EQ(slot->generation(), c.is_new ? 2u : 1u) << c.what;
        if (!c.is_new) {
            EXPECT_EQ(slot->latest().data, shown) << c.what;
        }
    }
}

// Two pictures taking turns, A B A B: what a window previewing itself can settle into. With
// only the preview reading, the third is nothing new and the capture comes to rest; a take
// keeps every turn, since what it records must be what the screen showed.
TEST(FrameConverter, APictureTakingTurnsWithTheLatestIsNewOnlyForATake) {
    constexpr std::uint32_t kW = 64, kH = 40;
    for (bool preview_only : {true, false}) {
        auto slot = std::make_shared<FrameSlot>();
        if (preview_only) slot->set_preview_only();
        FrameReader reader(slot);
        FrameConverter converter({kW, kH}, nullptr);
        Surface a(kW, kH, 5), b(kW, kH, 5);
        b.pixels[kW * 4 * 17 + 9] = 6;  // one pixel, off the sampled rows
        for (const Surface* s : {&a, &b, &a, &b}) {
            ASSERT_TRUE(converter.convert(s->view(), kW, kH, *slot).ok());
            static_cast<void>(reader.read_latest());
        }
        EXPECT_EQ(slot->generation(), preview_only ? 2u : 4u) << "preview only: " << preview_only;
        // A third picture is news for both.
        Surface c(kW, kH, 9);
        ASSERT_TRUE(converter.convert(c.view(), kW, kH, *slot).ok());
        EXPECT_EQ(slot->generation(), preview_only ? 3u : 5u);
    }
}
