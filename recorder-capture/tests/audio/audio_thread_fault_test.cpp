// A fault inside the "capture-audio" thread after it reported ready: the thread ends with an
// error instead of dying silently, and the meters fall to zero instead of freezing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "fake_pulse/fake_host.h"
#include "recorder_capture/audio_capture.h"
#include "recorder_support/log_pipeline.h"

namespace {

using namespace std::chrono_literals;
using platform::pulse::DeviceConfig;
using platform::pulse::DeviceDirection;
using platform::pulse::FakeHost;
using platform::pulse::SampleFormat;
using recorder_capture::AudioBlock;
using recorder_capture::AudioCapture;
using recorder_capture::AudioCaptureConfig;
using recorder_capture::AudioControls;
using recorder_capture::AudioDeviceId;
using recorder_capture::AudioLevels;
using recorder_capture::CaptureError;
namespace rlog = recorder_support::log;

// The thread's once-a-second FIFO report is a debug record: the fault is injected there.
const bool kAudioDebug = setenv("SPDLOG_LEVEL", "info,recorder_capture::audio=debug", 1) == 0;

// Throws once, from whichever thread writes the first record with that message.
class ThrowOnRecord {
  public:
    // The observer captures this, so the object must stay at one address while it is installed.
    // The message is compared first, so other records do not use up the single throw, and exchange
    // lets just one thread win it.
    explicit ThrowOnRecord(std::string message) : message_(std::move(message)) {
        rlog::set_record_observer([this](const rlog::Record& r) {
            if (r.message == message_ && !thrown_.exchange(true))
                throw std::runtime_error("panne injectée");
        });
    }
    // The observer reads both members, so it is removed before they are destroyed.
    ~ThrowOnRecord() { rlog::set_record_observer(nullptr); }
    bool thrown() const { return thrown_; }

  private:
    std::string message_;
    // Set on the thread that writes the record and read by the test thread, hence atomic.
    std::atomic<bool> thrown_{false};
};

TEST(AudioThreadFault, AnExceptionAfterReadyEndsTheThreadWithTheMetersZeroed) {
    ASSERT_TRUE(kAudioDebug);
    auto host = std::make_shared<FakeHost>(
        std::vector<platform::pulse::FakeDevice>{{"speakers",
                                                  DeviceDirection::Output,
                                                  DeviceConfig{2, 48000, SampleFormat::F32, {}},
                                                  {},
                                                  {},
                                                  {}}});
    auto levels = std::make_shared<AudioLevels>();
    auto [btx, brx] = recorder_support::bounded_channel<AudioBlock>(1024);
    // Declared before capture, so it is destroyed after it and the observer outlives the capture
    // handle.
    ThrowOnRecord fault("fifo audio");
    auto capture = AudioCapture::start(
        AudioCaptureConfig{std::move(btx), std::nullopt, AudioDeviceId{"pulse:speakers"},
                           std::make_shared<AudioControls>(), levels},
        host);
    ASSERT_TRUE(capture.ok()) << capture.error().message();
    ASSERT_EQ(capture->start_tx.try_send(recorder_support::now()), recorder_support::TrySend::Sent);

    // Sound keeps coming, so that the meters move until the fault.
    std::atomic<bool> pumping{true};
    // Each packet is 480 stereo frames, which is 10 ms at 48 kHz, and one goes out about every 10
    // ms, close to real time. The size is given in bytes: 960 floats * 4 = 3840.
    std::thread pump([&] {
        std::vector<float> packet(480 * 2, 0.5f);
        while (pumping) {
            host->stream_of("speakers")->deliver(packet.data(), packet.size() * 4);
            std::this_thread::sleep_for(10ms);
        }
    });
    bool moved = false;
    // Polls for up to 5 s until the output's peak leaves zero. Without this step the zero meters
    // checked at the end could simply never have moved.
    for (auto end = recorder_support::now() + 5s; !moved && recorder_support::now() < end;
         std::this_thread::sleep_for(5ms))
        moved = levels->entries[1].peak.load() > 0.0f;
    // The record that throws is written once a second, so the end normally comes well within these
    // 10 s. The limit turns a thread that never ends into a failed check instead of a hang.
    for (auto end = recorder_support::now() + 10s;
         !capture->worker().ended() && recorder_support::now() < end;
         std::this_thread::sleep_for(10ms)) {
    }
    // The pump is stopped and joined before the assertions that can return early, because
    // destroying a joinable std::thread terminates the process.
    pumping = false;
    pump.join();

    EXPECT_TRUE(moved);
    EXPECT_TRUE(fault.thrown());
    ASSERT_TRUE(capture->worker().ended());
    auto outcome = capture->worker().outcome();
    // A missing outcome would mean that the exception escaped the thread's body. A present one
    // holding an error means that it was caught and turned into a result.
    ASSERT_TRUE(outcome.has_value()) << "the thread died without a result";
    ASSERT_FALSE(outcome->ok());
    EXPECT_EQ(outcome->error().message(), "audio : panne injectée");
    EXPECT_EQ(levels->entries[1].peak.load(), 0.0f);
    EXPECT_EQ(levels->entries[1].rms.load(), 0.0f);
}

}  // namespace
