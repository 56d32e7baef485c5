// The preview slot and its sink: every new picture is stored, repaint requests are throttled
// by the window's interval and pause, and the window fetches only what is new.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "recorder_engine/preview_slot.h"

using namespace recorder_engine;
using namespace std::chrono_literals;

namespace {

recorder_capture::VideoFrame picture(std::uint64_t index) {
    recorder_capture::VideoFrame f;
    f.data =
        recorder_capture::make_pixels(std::vector<std::uint8_t>(16 * 4 * 4, std::uint8_t(index)));
    f.stride = 16 * 4;
    f.index = index;
    f.width = 16;
    f.height = 4;
    return f;
}

struct Wakes {
    std::vector<recorder_support::Instant> at;
    recorder_support::WakeFn fn() {
        return [this] { at.push_back(recorder_support::now()); };
    }
};

}  // namespace

TEST(PreviewSink, EveryPictureIsStoredAndTheFirstOneWakesAtOnce) {
    auto slot = std::make_shared<PreviewSlot>();
    slot->repaint_interval_ns = 125'000'000;
    Wakes wakes;
    PreviewSink sink(wakes.fn(), slot);
    auto f = picture(0);
    EXPECT_TRUE(sink.push(f));
    EXPECT_EQ(wakes.at.size(), 1u);
    EXPECT_EQ(slot->generation(), 1u);
    auto latest = slot->latest(0);
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->first, 1u);
    EXPECT_EQ(latest->second.data, f.data);  // the pixels are shared, not copied
    EXPECT_FALSE(slot->latest(1));

    // A new sink (a capture restart) asks for a repaint at once again, even for the picture
    // the slot already holds.
    PreviewSink restarted(wakes.fn(), slot);
    EXPECT_TRUE(restarted.push(f));
    EXPECT_EQ(wakes.at.size(), 2u);
    EXPECT_EQ(slot->generation(), 2u);
}

TEST(PreviewSink, RepaintsAtMostOncePerIntervalAndAlwaysWithoutOne) {
    for (std::uint64_t interval_ns : {std::uint64_t{125'000'000}, std::uint64_t{0}}) {
        auto slot = std::make_shared<PreviewSlot>();
        slot->repaint_interval_ns = interval_ns;
        Wakes wakes;
        PreviewSink sink(wakes.fn(), slot);
        const auto begin = recorder_support::now();
        for (std::uint64_t i = 0; i < 30; ++i) {
            EXPECT_TRUE(sink.push(picture(i)));
            std::this_thread::sleep_for(33ms);
        }
        const auto elapsed = recorder_support::now() - begin;
        EXPECT_EQ(slot->generation(), 30u) << interval_ns;
        if (interval_ns == 0) {
            EXPECT_EQ(wakes.at.size(), 30u);
        } else {
            // At 33 ms a picture, about one picture in four asks for a repaint.
            EXPECT_GE(wakes.at.size(), 2u);
            EXPECT_LE(
                wakes.at.size(),
                static_cast<std::size_t>(elapsed / std::chrono::nanoseconds(interval_ns)) + 1);
        }
        for (std::size_t i = 1; i < wakes.at.size(); ++i)
            EXPECT_GE(wakes.at[i] - wakes.at[i - 1], std::chrono::nanoseconds(interval_ns));
    }
}

TEST(PreviewSink, PausedStoresPicturesWithoutWaking) {
    auto slot = std::make_shared<PreviewSlot>();
    slot->repaint_paused = true;
    Wakes wakes;
    PreviewSink sink(wakes.fn(), slot);
    for (std::uint64_t i = 0; i < 5; ++i) EXPECT_TRUE(sink.push(picture(i)));
    EXPECT_TRUE(wakes.at.empty());
    EXPECT_EQ(slot->generation(), 5u);
    auto latest = slot->latest(0);
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->second.index, 4u);

    // Unpaused, the next picture wakes at once: nothing was requested while paused.
    slot->repaint_paused = false;
    slot->repaint_interval_ns = 125'000'000;
    EXPECT_TRUE(sink.push(picture(5)));
    EXPECT_EQ(wakes.at.size(), 1u);
}

TEST(PreviewSlot, ClearRaisesTheGenerationAndLeavesNothingToFetch) {
    PreviewSlot slot;
    EXPECT_EQ(slot.generation(), 0u);
    EXPECT_FALSE(slot.latest(0));
    EXPECT_FALSE(slot.latest(7));  // a changed generation but no picture
    slot.store(picture(3));
    ASSERT_TRUE(slot.latest(0));
    slot.clear();
    EXPECT_EQ(slot.generation(), 2u);
    EXPECT_FALSE(slot.latest(1));
    EXPECT_FALSE(slot.latest(2));
}

TEST(PreviewSink, ARepeatOfTheShownBufferIsNothingNewAndNoPixelIsCompared) {
    // A window previewing the monitor it stands on gets a picture of its own repaint: the
    // capture hands on one that shows the same as that very buffer, so no repaint follows.
    // The sink reads no pixel: another buffer is another picture, whatever it holds.
    struct Case {
        const char* name;
        bool same_buffer;
        std::uint8_t fill;
        bool is_new;
    };
    for (const Case& c : {Case{"the paced repeat", true, 7, false},
                          Case{"another buffer, same pixels", false, 7, true},
                          Case{"another picture", false, 8, true}}) {
        auto slot = std::make_shared<PreviewSlot>();
        Wakes wakes;
        PreviewSink sink(wakes.fn(), slot);
        auto first = picture(7);
        ASSERT_TRUE(sink.push(first));
        auto next = c.same_buffer ? first : picture(c.fill);
        next.index = 8;
        EXPECT_TRUE(sink.push(next)) << c.name;
        EXPECT_EQ(slot->generation(), c.is_new ? 2u : 1u) << c.name;
        EXPECT_EQ(wakes.at.size(), c.is_new ? 2u : 1u) << c.name;
        EXPECT_EQ(slot->latest(0)->second.data, c.is_new ? next.data : first.data) << c.name;
    }
}

TEST(PreviewSink, APictureKeptWithinTheIntervalIsAnnouncedByALaterRepeat) {
    auto slot = std::make_shared<PreviewSlot>();
    slot->repaint_interval_ns = 200'000'000;
    Wakes wakes;
    PreviewSink sink(wakes.fn(), slot);
    ASSERT_TRUE(sink.push(picture(1)));
    auto last = picture(2);
    ASSERT_TRUE(sink.push(last));  // within the interval: stored, no repaint yet
    EXPECT_EQ(wakes.at.size(), 1u);
    EXPECT_EQ(slot->generation(), 2u);

    // The screen then stands still: the capture only repeats its last picture.
    std::this_thread::sleep_for(210ms);
    ASSERT_TRUE(sink.push(last));
    EXPECT_EQ(wakes.at.size(), 2u) << "the last picture must reach the window";
    EXPECT_EQ(slot->generation(), 2u);
    std::this_thread::sleep_for(210ms);
    ASSERT_TRUE(sink.push(last));
    EXPECT_EQ(wakes.at.size(), 2u) << "announced once only";
}
