// The engine's side of the thread: the file is finished whatever the engine does with the
// status channel or the handle.
#include <functional>
#include <stdexcept>

#include "encoder_test_kit.h"
#include "worker.h"

using namespace encoder_test;

TEST(EncoderHandle, StatusReceiverGoneStillFinishesTheFile) {
    TempDir dir;
    const fs::path file = dir.file("orphan.mp4");
    EncoderRun run = EncoderRun::start(small_config(file, true));
    // The receiver goes before the first frame is sent, so no event the thread reports from here
    // on has a reader.
    run.status.close();
    for (std::uint64_t i = 0; i < 30; ++i) run.send(solid_frame(64, 48, i, PixelFormat::Bgra));
    // Each block starts where the previous one ended: 100 blocks of 480 samples make 48000, one
    // second at 48 kHz beside the 30 frames.
    for (std::uint64_t pos = 0; pos < 48000; pos += 480) run.send(tone_block(pos, 480));
    // The thread ends once its inputs close, so this has to come before the join, which would
    // otherwise wait for ever.
    run.close_inputs();
    run.handle.join();
    run.handle.join();  // a second join does nothing
    auto boxes = top_level_boxes(file);
    EXPECT_NE(std::find(boxes.begin(), boxes.end(), "moov"), boxes.end());
    auto info = probe(file);
    // The count is compared as text, and the empty default makes a missing field fail the check.
    EXPECT_EQ(stream_of(info, "video")->value("nb_frames", ""), "30");
}

TEST(EncoderHandle, DroppedWithoutJoinTheThreadFinishesAlone) {
    TempDir dir;
    const fs::path file = dir.file("let-go.mp4");
    // The test keeps only the receiver. The one sender moves into the encoder, so the channel
    // closes when the thread lets go of it.
    auto [tx, rx] = recorder_support::unbounded_channel<EncoderEvent>();
    {
        auto handle = spawn_encoder(small_config(file), std::move(tx));
        ASSERT_TRUE(handle.ok());
        EXPECT_TRUE(handle->frames.send(solid_frame(64, 48, 0, PixelFormat::Bgra)));
    }  // handle and its senders gone: the inputs close
    // Each event overwrites the one before, so the check below also requires Finished to be the
    // very last event sent.
    std::optional<EncoderEvent> last;
    while (auto e = rx.recv()) last = std::move(e);  // ends when the thread drops `status`
    ASSERT_TRUE(last);
    auto* finished = std::get_if<EncoderEvent::Finished>(&last->kind);
    ASSERT_TRUE(finished);
    ASSERT_TRUE(finished->result.ok()) << finished->result.error().message();
    EXPECT_EQ(finished->result.value().video_frames, 1u);
}

TEST(EncoderHandle, SendersCanBeMovedOutToTheCapture) {
    TempDir dir;
    const fs::path file = dir.file("moved.mp4");
    EncoderRun run = EncoderRun::start(small_config(file, true));
    auto sink = std::make_unique<recorder_capture::EncoderFrameSink>(std::move(run.handle.frames));
    auto audio = std::move(*run.handle.audio);
    // Moving the sender out does not empty its holder; the reset does, leaving the handle with no
    // audio sender.
    run.handle.audio.reset();
    EXPECT_TRUE(sink->push(solid_frame(64, 48, 0, PixelFormat::Bgra)));
    EXPECT_TRUE(audio.send(tone_block(0, 2048)));
    // Both senders now live outside the handle, so they are dropped here; finish() could not close
    // them, and the thread would keep waiting for input.
    audio.reset();
    sink.reset();
    const auto& result = run.finish();
    ASSERT_TRUE(result.ok()) << result.error().message();
    // 2048 samples are two AAC frames of 1024, and the count leaves out the encoder's priming.
    EXPECT_EQ(result.value().audio_samples, 2048u);
}

// The engine waits for Finished: no throw in the thread may leave it waiting, be it a
// std::exception or anything else.
TEST(EncoderHandle, WhateverTheThreadThrowsItStillEndsWithFinished) {
    // Shares no base with std::exception, so only a catch-all handler can stop it.
    struct NotAnException {};
    struct Case {
        const char* name;
        std::function<EncoderOutcome()> body;
        const char* message;
    } cases[] = {
        {"std::exception", []() -> EncoderOutcome { throw std::runtime_error("boom"); },
         "thread encodeur : boom"},
        {"int", []() -> EncoderOutcome { throw 42; }, "thread encodeur : exception inconnue"},
        {"other type", []() -> EncoderOutcome { throw NotAnException{}; },
         "thread encodeur : exception inconnue"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [tx, rx] = recorder_support::unbounded_channel<EncoderEvent>();
        // The body is reached through a reference to `c`, which holds because the thread is joined
        // before the loop moves on.
        auto thread = recorder_support::spawn_named(
            "encoder", [&c, tx = std::move(tx)]() mutable { finish_with_report(tx, c.body); });
        ASSERT_TRUE(thread.ok());
        thread->join();
        // After the join the event is already queued, so a missing one fails at once instead of
        // blocking the test.
        auto event = rx.try_recv();
        ASSERT_TRUE(event);
        auto* finished = std::get_if<EncoderEvent::Finished>(&event->kind);
        ASSERT_TRUE(finished);
        ASSERT_FALSE(finished->result.ok());
        EXPECT_EQ(finished->result.error().message(), c.message);
    }
}
