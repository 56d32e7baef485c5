/*
 * Pins down the texts of the capture records, the refusals of the encoder's frame sink, the mute
 * factor and the life of a capture worker. A worker's body receives a stop flag and a ReadySender,
 * and start returns once the body has reported or ended. An error or a missing report makes start
 * fail; after a good report the result is read from the handle through ended and outcome.
 * Destroying the handle asks the body to stop and joins it, so locals captured by reference must
 * outlive the handle.
 */
#include <gtest/gtest.h>

#include "recorder_capture/records.h"

using namespace recorder_capture;

TEST(CaptureRecords, ErrorTextsAndDebugForms) {
    EXPECT_EQ(CaptureError{CaptureError::SourceNotFound{CaptureSource::window(132456)}}.message(),
              "source vidéo introuvable : Window(132456)");
    // The extra parentheses are needed because the preprocessor splits macro arguments at commas
    // inside braces.
    EXPECT_EQ((CaptureError{CaptureError::TooManyFailures{90, "capture en flux : x"}}.message()),
              "trop d'échecs de capture consécutifs (90), dernier : capture en flux : x");
    EXPECT_EQ(CaptureError{CaptureError::ThreadDied{}}.message(),
              "le thread de capture s'est arrêté de façon inattendue");
    EXPECT_EQ(debug_text(VideoStats{1, 2, 3, 4}),
              "VideoStats { captured: 1, duplicated: 2, dropped: 3, failures: 4 }");
    // The debug form escapes a quote inside the identifier, so a"b is printed as a\"b.
    EXPECT_EQ(debug_text(AudioDeviceId{"pulse:a\"b"}), "AudioDeviceId(\"pulse:a\\\"b\")");
    EXPECT_EQ(debug_text(CaptureSource::monitor(65537)), "Monitor(65537)");
}

TEST(EncoderFrameSink, RefusesWhenEightWaitAndAfterTheEncoderCloses) {
    auto [tx, rx] = recorder_support::bounded_channel<VideoFrame>(kEncoderVideoChannelFrames);
    EncoderFrameSink sink(std::move(tx));
    VideoFrame f;
    // The eight pushes fill the channel. The ninth returns false at once instead of waiting, and
    // taking one frame out makes room for exactly one more.
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(sink.push(f));
    EXPECT_FALSE(sink.push(f));
    rx.try_recv();
    EXPECT_TRUE(sink.push(f));
    rx.close();
    EXPECT_FALSE(sink.push(f));
}

TEST(AudioControls, FactorIsZeroWhenMuted) {
    AudioControls c;
    // A gain above 1 passes through unchanged. Muting overrides it with 0, and the microphone
    // keeps its own default factor of 1.
    c[AudioSourceKind::System].gain.store(2.5f);
    EXPECT_EQ(c.factor(AudioSourceKind::System), 2.5f);
    c[AudioSourceKind::System].muted = true;
    EXPECT_EQ(c.factor(AudioSourceKind::System), 0.0f);
    EXPECT_EQ(c.factor(AudioSourceKind::Microphone), 1.0f);
}

#include <stdexcept>
#include <thread>

#include "recorder_capture/capture_worker.h"

using recorder_support::Status;

TEST(CaptureWorker, HandshakeOutcomes) {
    using W = CaptureWorker<VideoStats>;
    // Error through the handshake: returned unchanged.
    auto failed =
        W::start("capture-video", [](const std::atomic<bool>&, ReadySender ready) -> W::Outcome {
            CaptureError e{CaptureError::SourceNotFound{CaptureSource::window(7)}};
            ready.send(recorder_support::err(e));
            return recorder_support::err(e);
        });
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "source vidéo introuvable : Window(7)");

    // Ends before reporting: ThreadDied.
    auto died = W::start("capture-video", [](const std::atomic<bool>&, ReadySender) -> W::Outcome {
        // The body returns a valid result but never used its ReadySender, so start still reports a
        // dead thread.
        return VideoStats{};
    });
    ASSERT_FALSE(died.ok());
    EXPECT_TRUE(died.error().is<CaptureError::ThreadDied>());

    // Runs until stopped; destroying the handle joins.
    std::atomic<bool> saw_stop{false};
    {
        // The inner block ends the handle's life before saw_stop is read, so the join has already
        // happened by then.
        auto running = W::start(
            "capture-video", [&](const std::atomic<bool>& stop, ReadySender ready) -> W::Outcome {
                ready.send(recorder_support::ok_unit());
                while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                saw_stop = true;
                return VideoStats{5, 0, 0, 0};
            });
        ASSERT_TRUE(running.ok());
        EXPECT_FALSE(running->ended());
    }
    EXPECT_TRUE(saw_stop);

    // A thread that ends on its own keeps its result for the owner.
    auto ended =
        W::start("capture-video", [](const std::atomic<bool>&, ReadySender ready) -> W::Outcome {
            ready.send(recorder_support::ok_unit());
            return recorder_support::err(CaptureError{CaptureError::TooManyFailures{90, "x"}});
        });
    // The handshake succeeded, so start is fine; the later error is found in the outcome alone.
    ASSERT_TRUE(ended.ok());
    while (!ended->ended()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Reading the outcome does not consume it: the next line reads it again.
    ASSERT_TRUE(ended->outcome());
    EXPECT_TRUE(ended->outcome()->error().is<CaptureError::TooManyFailures>());
}

TEST(CaptureWorker, ABodyThatThrowsAfterReportingCountsAsEndedWithoutAResult) {
    using W = CaptureWorker<VideoStats>;
    auto crashed =
        W::start("capture-video", [](const std::atomic<bool>&, ReadySender ready) -> W::Outcome {
            ready.send(recorder_support::ok_unit());
            throw std::runtime_error("panne");
        });
    ASSERT_TRUE(crashed.ok());
    // Waits about 2 s at least before giving up, so a worker that never counts as ended fails the
    // test instead of hanging it.
    for (int i = 0; i < 2000 && !crashed->ended(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(crashed->ended()) << "the owner must see that the thread is gone";
    EXPECT_FALSE(crashed->outcome().has_value());
}
