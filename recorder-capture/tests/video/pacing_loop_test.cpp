// The pacing loop with scripted pictures: one frame per slot, what is repeated and counted,
// the 90-failure rule, and sinks that refuse.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "recorder_capture/pacer.h"
#include "recorder_capture/picture.h"
#include "recorder_capture/video_thread.h"

using namespace recorder_capture;
using namespace std::chrono_literals;
using recorder_support::err;

namespace {

struct Pushed {
    std::uint64_t index;
    std::chrono::nanoseconds elapsed;
    const void* data;
};

// Records every frame; sets `stop` once it has seen `stop_after` frames.
class RecordingSink final : public FrameSink {
  public:
    RecordingSink(std::vector<Pushed>* log, std::atomic<bool>* stop, std::size_t stop_after,
                  bool accept = true)
        : log_(log), stop_(stop), stop_after_(stop_after), accept_(accept) {}
    bool push(const VideoFrame& f) override {
        log_->push_back({f.index, f.elapsed, f.data.get()});
        if (stop_ && log_->size() >= stop_after_) stop_->store(true);
        return accept_;
    }

  private:
    std::vector<Pushed>* log_;
    std::atomic<bool>* stop_;
    std::size_t stop_after_;
    bool accept_;
};

Picture picture(std::uint8_t tag) {
    auto data = make_pixels(std::vector<std::uint8_t>(16, tag));
    return Picture{data, 8, 2, 2, PixelFormat::Rgba};
}

using Read = recorder_support::Result<std::optional<Picture>, CaptureError>;
Read fresh() {
    return std::optional<Picture>(picture(1));
}
Read nothing() {
    return std::optional<Picture>{};
}
Read closed() {
    return err(CaptureError{CaptureError::Stream{"la source capturée a été fermée"}});
}
Read display_lost() {
    return err(CaptureError{CaptureError::DisplayLost{":5"}});
}

// A source that answers from a script, then `rest` for ever; sets `stop_when_done` once the
// script is used up.
NextPicture scripted(std::deque<Read (*)()> script, Read (*rest)(),
                     std::atomic<bool>* stop_when_done = nullptr) {
    auto shared = std::make_shared<std::deque<Read (*)()>>(std::move(script));
    return [shared, rest, stop_when_done](recorder_support::Instant) -> Read {
        if (shared->empty()) {
            if (stop_when_done) stop_when_done->store(true);
            return rest();
        }
        auto step = shared->front();
        shared->pop_front();
        return step();
    };
}

VideoCaptureConfig config_at(recorder_support::Instant start, std::uint32_t fps) {
    VideoCaptureConfig c;
    c.start = start;
    c.fps = fps;
    return c;
}

template <class Frame>
void expect_contiguous(const std::vector<Frame>& log) {
    for (std::size_t i = 0; i < log.size(); ++i) ASSERT_EQ(log[i].index, i) << "frame " << i;
}

}  // namespace

TEST(PacingLoop, FirstPictureOneSecondLateFillsSlotsZeroToThirty) {
    std::atomic<bool> stop{false};
    std::vector<Pushed> log;
    FrameSinks sinks;
    sinks.push_back(std::make_unique<RecordingSink>(&log, &stop, 31));
    auto start = recorder_support::now() - 1s;
    auto stats =
        run_pacing_loop(config_at(start, 30), sinks, stop, picture(9), scripted({}, fresh));
    ASSERT_TRUE(stats.ok());
    ASSERT_EQ(log.size(), 31u);
    expect_contiguous(log);
    EXPECT_EQ(stats->captured, 1u);
    EXPECT_EQ(stats->duplicated, 30u);
    EXPECT_EQ(stats->failures, 0u);
    for (const auto& p : log) {
        EXPECT_EQ(p.data, log.back().data);  // one picture, shared
        EXPECT_EQ(p.elapsed, log.back().elapsed);
    }
    EXPECT_GE(log.back().elapsed, 1s);
}

TEST(PacingLoop, NothingNewRepeatsThePreviousPictureWithoutFailing) {
    std::atomic<bool> stop{false};
    std::vector<Pushed> log;
    FrameSinks sinks;
    sinks.push_back(std::make_unique<RecordingSink>(&log, nullptr, 0));
    auto stats = run_pacing_loop(config_at(recorder_support::now(), 100), sinks, stop, picture(1),
                                 scripted({nothing, nothing, fresh, nothing}, nothing, &stop));
    ASSERT_TRUE(stats.ok());
    expect_contiguous(log);
    EXPECT_EQ(stats->captured, 2u);
    EXPECT_EQ(stats->failures, 0u);
    EXPECT_EQ(stats->duplicated, log.size() - 2);
    EXPECT_GE(log.size(), 6u);
    // Two pictures, each repeated on the slots after it.
    std::vector<const void*> distinct;
    for (const auto& p : log) {
        if (distinct.empty() || distinct.back() != p.data) distinct.push_back(p.data);
    }
    EXPECT_EQ(distinct.size(), 2u);
    // A repeat on its own slot carries the time of its own tick.
    EXPECT_GT(log[2].elapsed, log[1].elapsed);
}

TEST(PacingLoop, SlowReadFillsTheMissedSlotsWithThePreviousPicture) {
    // Each read gives a picture tagged with its number; the second one returns only once two
    // whole slots after its own have begun, however late the loop runs on a busy machine.
    struct Tagged {
        std::uint64_t index;
        std::chrono::nanoseconds elapsed;
        std::uint8_t tag;
    };
    std::vector<Tagged> log;
    std::atomic<bool> stop{false};
    class TagSink final : public FrameSink {
      public:
        TagSink(std::vector<Tagged>* log, std::atomic<bool>* stop) : log_(log), stop_(stop) {}
        bool push(const VideoFrame& f) override {
            log_->push_back({f.index, f.elapsed, (*f.data)[0]});
            if (log_->size() >= 10) stop_->store(true);
            return true;
        }

      private:
        std::vector<Tagged>* log_;
        std::atomic<bool>* stop_;
    };
    FrameSinks sinks;
    sinks.push_back(std::make_unique<TagSink>(&log, &stop));
    constexpr std::uint32_t kFps = 30;
    const auto interval = std::chrono::nanoseconds(1'000'000'000 / kFps);
    std::uint8_t calls = 0;
    NextPicture slow_once = [&](recorder_support::Instant slot_start) -> Read {
        if (++calls == 2) sleep_until(slot_start + 3 * interval);
        return std::optional<Picture>(picture(calls));
    };
    auto stats = run_pacing_loop(config_at(recorder_support::now(), kFps), sinks, stop, picture(0),
                                 slow_once);
    ASSERT_TRUE(stats.ok());
    expect_contiguous(log);
    // Every slot holds a picture; a picture is repeated, at its own time, on the slots that
    // passed before the next one came.
    for (std::size_t i = 1; i < log.size(); ++i) {
        ASSERT_GE(log[i].tag, log[i - 1].tag) << "slot " << i;
        ASSERT_LE(log[i].tag, log[i - 1].tag + 1) << "slot " << i << ": a picture left out";
        if (log[i].tag == log[i - 1].tag) {
            EXPECT_EQ(log[i].elapsed, log[i - 1].elapsed);
        }
    }
    std::size_t slow_slots = 0;
    for (const auto& frame : log) slow_slots += frame.tag == 2;
    ASSERT_GT(log.back().tag, 2) << "the picture after the slow read reached a slot";
    EXPECT_GE(slow_slots, 3u) << "its own slot and at least the two it took";
    EXPECT_EQ(stats->captured, std::size_t(log.back().tag) + 1);
    EXPECT_EQ(stats->captured + stats->duplicated, log.size());
}

TEST(PacingLoop, NinetyConsecutiveFailuresEndTheLoop) {
    std::atomic<bool> stop{false};
    std::vector<Pushed> log;
    FrameSinks sinks;
    sinks.push_back(std::make_unique<RecordingSink>(&log, nullptr, 0));
    auto result = run_pacing_loop(config_at(recorder_support::now(), 1000), sinks, stop, picture(1),
                                  scripted({}, closed));
    ASSERT_FALSE(result.ok());
    ASSERT_TRUE(result.error().is<CaptureError::TooManyFailures>());
    EXPECT_EQ(std::get<CaptureError::TooManyFailures>(result.error().kind).count, 90u);
    EXPECT_EQ(result.error().message(),
              "trop d'échecs de capture consécutifs (90), dernier : capture en flux : la source "
              "capturée a été fermée");
    // The first picture, then a repeat per failed pass but the last (more when a busy machine
    // made the pacer skip slots).
    EXPECT_GE(log.size(), 90u);
    expect_contiguous(log);
}

// No frozen picture is pushed once the display has gone: the loop ends at the first such
// read, after the pictures it had before.
TEST(PacingLoop, ALostDisplayEndsTheLoopAtOnce) {
    std::atomic<bool> stop{false};
    std::vector<Pushed> log;
    FrameSinks sinks;
    sinks.push_back(std::make_unique<RecordingSink>(&log, nullptr, 0));
    auto result = run_pacing_loop(config_at(recorder_support::now(), 30), sinks, stop, picture(1),
                                  scripted({fresh, fresh, nothing}, display_lost));
    ASSERT_FALSE(result.ok());
    ASSERT_TRUE(result.error().is<CaptureError::DisplayLost>());
    EXPECT_EQ(result.error().message(), "connexion à l'affichage X11 « :5 » perdue");
    // The first picture, two new ones and one repeat (more when the pacer skipped slots), not
    // the 90 repeats that failures would take.
    EXPECT_GE(log.size(), 4u);
    EXPECT_LT(log.size(), 60u);
    expect_contiguous(log);
}

TEST(PacingLoop, ASuccessResetsTheFailureCount) {
    std::deque<Read (*)()> script;
    for (int i = 0; i < 89; ++i) script.push_back(closed);
    script.push_back(nothing);
    for (int i = 0; i < 89; ++i) script.push_back(closed);
    std::atomic<bool> stop{false};
    std::vector<Pushed> log;
    FrameSinks sinks;
    sinks.push_back(std::make_unique<RecordingSink>(&log, nullptr, 0));
    auto stats = run_pacing_loop(config_at(recorder_support::now(), 1000), sinks, stop, picture(1),
                                 scripted(std::move(script), fresh, &stop));
    ASSERT_TRUE(stats.ok()) << stats.error().message();
    EXPECT_EQ(stats->failures, 178u);
    expect_contiguous(log);
}

TEST(PacingLoop, ARefusingSinkCountsDropsAndOthersStillGetEveryFrame) {
    std::atomic<bool> stop{false};
    std::vector<Pushed> refused, accepted;
    FrameSinks sinks;
    sinks.push_back(std::make_unique<RecordingSink>(&refused, nullptr, 0, false));
    sinks.push_back(std::make_unique<RecordingSink>(&accepted, &stop, 41));
    // Started 10 slots ago: the first pass repeats its picture on slots 0..9.
    auto stats = run_pacing_loop(config_at(recorder_support::now() - 10 * 3'333'333ns, 300), sinks,
                                 stop, picture(1), scripted({}, nothing));
    ASSERT_TRUE(stats.ok());
    expect_contiguous(accepted);
    expect_contiguous(refused);
    // Stop is seen between passes: a late tick repeats several slots in one pass, so a loaded
    // machine may push a few frames past the 41st. Every one of them reached both sinks.
    EXPECT_GE(accepted.size(), 41u);
    EXPECT_EQ(refused.size(), accepted.size());
    EXPECT_EQ(stats->dropped, refused.size());
    EXPECT_EQ(stats->captured + stats->duplicated, accepted.size());
}
