// The PulseAudio host against the test server: lookups, directions and default formats, a
// loopback stream fed by pacat, and a stream whose device disappears.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop_fixtures/require_desktop.h"
#include "platform/pulse/audio_host.h"
#include "platform/pulse/scoped_module.h"
#include "pulse_formats.h"

namespace {

using namespace std::chrono_literals;
using platform::pulse::AudioDevice;
using platform::pulse::AudioHost;
using platform::pulse::DeviceDirection;
using platform::pulse::SampleFormat;

// Drives the PulseAudio host the way a recorder would: find a device by name, ask for its default
// configuration, build a stream, play it, and collect packets and errors in a Received. The
// callbacks fill that record on another thread, so test and callbacks share its mutex. Tests that
// play sound or remove a device load a sink of their own and leave the session's devices alone. A
// last test checks the sample format mapping without a server.
TEST(PulseHost, FindsSourcesAndSinksWithTheirDirectionAndFormat) {
    REQUIRE_DESKTOP(Pulse);
    auto host = platform::pulse::pulse_host();
    EXPECT_EQ(host->name(), "pulse");

    struct Case {
        const char* id;
        DeviceDirection direction;
        std::uint16_t channels;
        std::uint32_t rate;
        SampleFormat format;
    };
    // A sink is an output and its monitor an input with the same format. The source "mic" has one
    // channel but the 44100 Hz and 16 bits of the sink "other".
    const Case cases[] = {
        {"game", DeviceDirection::Output, 2, 48000, SampleFormat::F32},
        {"game.monitor", DeviceDirection::Input, 2, 48000, SampleFormat::F32},
        {"other", DeviceDirection::Output, 2, 44100, SampleFormat::I16},
        {"mic", DeviceDirection::Input, 1, 44100, SampleFormat::I16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        auto found = host->find_device(c.id);
        ASSERT_TRUE(found.ok()) << found.error();
        ASSERT_TRUE(found->has_value());
        EXPECT_EQ((*found)->direction, c.direction);
        auto own = c.direction == DeviceDirection::Input ? host->default_input_config(**found)
                                                         : host->default_output_config(**found);
        ASSERT_TRUE(own.ok()) << own.error();
        EXPECT_EQ(own->channels, c.channels);
        EXPECT_EQ(own->sample_rate, c.rate);
        EXPECT_EQ(own->format, c.format);
        // Asking for the opposite direction must fail with a fixed text, even though the device
        // exists.
        auto other = c.direction == DeviceDirection::Input ? host->default_output_config(**found)
                                                           : host->default_input_config(**found);
        ASSERT_FALSE(other.ok());
        EXPECT_EQ(other.error(), c.direction == DeviceDirection::Input
                                     ? "Device does not support output"
                                     : "Device does not support input");
    }
    // An unknown name is no failure: the lookup succeeds with an empty optional, and an error is
    // left for a lookup that could not be done.
    auto missing = host->find_device("no-such-device");
    ASSERT_TRUE(missing.ok()) << missing.error();
    EXPECT_FALSE(missing->has_value());
}

// What a stream has delivered so far. Hold the mutex for every access while the stream exists, as
// its callbacks write from the connection's thread.
struct Received {
    std::mutex mutex;
    std::size_t packets = 0;
    std::size_t bytes = 0;
    std::size_t largest = 0;
    float loudest = 0.0f;
    std::vector<std::string> errors;
};

// The callback keeps a reference, so the Received must outlive the stream it is given to.
platform::pulse::PacketCallback record_into(Received& r) {
    return [&r](const std::byte* data, std::size_t bytes) {
        std::lock_guard lock(r.mutex);
        ++r.packets;
        r.bytes += bytes;
        r.largest = std::max(r.largest, bytes);
        // Reads the packet as 32-bit floats and ignores an incomplete one at the end: 10 bytes
        // give the samples at 0 and 4. memcpy is used because the bytes need not be aligned for a
        // float.
        for (std::size_t i = 0; i + 4 <= bytes; i += 4) {
            float x;
            std::memcpy(&x, data + i, 4);
            r.loudest = std::max(r.loudest, std::fabs(x));
        }
    };
}

// A sink like the test server's `game`, private to one test: tests run side by side.
struct PrivateSink {
    // Must stay declared before `module`, whose initializer uses it; members are initialized in
    // declaration order.
    std::string name = platform::pulse::unique_device_name("trevalon_sink");
    recorder_support::Result<platform::pulse::ScopedModule, std::string> module =
        platform::pulse::ScopedModule::load(
            "module-null-sink",
            "sink_name=" + name + " norewinds=1 rate=48000 channels=2 format=float32le");
};

TEST(PulseHost, LoopbackStreamDeliversWhatTheSinkPlaysInSmallPackets) {
    REQUIRE_DESKTOP(Pulse);
    PrivateSink sink;
    ASSERT_TRUE(sink.module.ok()) << sink.module.error();
    auto host = platform::pulse::pulse_host();
    auto game = host->find_device(sink.name);
    ASSERT_TRUE(game.ok() && game->has_value());
    auto config = host->default_output_config(**game);
    ASSERT_TRUE(config.ok());

    // Declared before the stream, so that it is destroyed after it, even when an ASSERT leaves the
    // test early.
    Received received;
    auto stream =
        host->build_input_stream(**game, *config, record_into(received), [&](const std::string& e) {
            std::lock_guard lock(received.mutex);
            received.errors.push_back(e);
        });
    ASSERT_TRUE(stream.ok()) << stream.error();
    // Gives a stream that wrongly started by itself time to deliver something before the count is
    // checked.
    std::this_thread::sleep_for(100ms);
    {
        std::lock_guard lock(received.mutex);
        EXPECT_EQ(received.packets, 0u) << "a built stream stays paused until play";
    }
    ASSERT_TRUE((*stream)->play().ok());

    std::string path = ::testing::TempDir() + sink.name + ".raw";
    {
        // Writes 24000 stereo frames of 8 bytes, half a second at 48 kHz, or 192000 bytes. The
        // inner scope closes the file, so all of it is on disk before pacat reads it.
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < 24000; ++i) {
            float v = 0.5f * std::sin(float(i) * 0.05f);
            out.write(reinterpret_cast<const char*>(&v), 4);
            out.write(reinterpret_cast<const char*>(&v), 4);
        }
    }
    ASSERT_EQ(std::system(("pacat --playback -d " + sink.name +
                           " --raw --format=float32le "
                           "--rate=48000 --channels=2 " +
                           path)
                              .c_str()),
              0);
    // pacat has finished by now, but the last fragments may still be on their way to the stream.
    std::this_thread::sleep_for(100ms);
    // Destroying the stream ends the callbacks, so the figures below are final.
    stream->reset();

    std::lock_guard lock(received.mutex);
    EXPECT_TRUE(received.errors.empty());
    // Half of the 192000 bytes is enough, which leaves room for sound lost at the start or end.
    EXPECT_GT(received.bytes, 24000u * 8u / 2u);
    // The sine advances 0.05 rad per frame, so some sample lies within 0.025 rad of a peak and
    // reaches at least 0.4998. The tolerance therefore only has to cover small changes on the way
    // through the server.
    EXPECT_NEAR(received.loudest, 0.5f, 0.01f);
    // 100 ms of 48 kHz stereo float: a monitor read in lumps of seconds would exceed it.
    EXPECT_LE(received.largest, 4800u * 8u);
}

TEST(PulseHost, StreamOfARemovedDeviceReportsTheServersText) {
    REQUIRE_DESKTOP(Pulse);
    // Held in an optional so that the sink can be unloaded in the middle of the test, while the
    // stream is still running.
    std::optional<PrivateSink> sink(std::in_place);
    ASSERT_TRUE(sink->module.ok()) << sink->module.error();
    auto host = platform::pulse::pulse_host();
    auto gone = host->find_device(sink->name + ".monitor");
    ASSERT_TRUE(gone.ok() && gone->has_value());
    auto config = host->default_input_config(**gone);
    ASSERT_TRUE(config.ok());

    Received received;
    auto stream =
        host->build_input_stream(**gone, *config, record_into(received), [&](const std::string& e) {
            std::lock_guard lock(received.mutex);
            received.errors.push_back(e);
        });
    ASSERT_TRUE(stream.ok()) << stream.error();
    ASSERT_TRUE((*stream)->play().ok());
    sink.reset();  // unloads the sink and its monitor

    // Waits up to 200 times 10 ms, about 2 s, for the error. The lock is released before each
    // sleep, otherwise the error callback could not get in.
    for (int i = 0; i < 200; ++i) {
        {
            std::lock_guard lock(received.mutex);
            if (!received.errors.empty()) break;
        }
        std::this_thread::sleep_for(10ms);
    }
    // Declared last, this lock is released before the stream is destroyed, so a callback waiting
    // for it can finish.
    std::lock_guard lock(received.mutex);
    // The loss of a device must be reported exactly once.
    ASSERT_EQ(received.errors.size(), 1u);
    EXPECT_FALSE(received.errors[0].empty());
}

TEST(SampleFormatMapping, PulseFormatsMapToTheLayersNames) {
    using platform::pulse::device_format_name;
    using platform::pulse::from_pulse;
    struct Case {
        pa_sample_format_t pulse;
        SampleFormat mapped;
        const char* name;
    };
    // NE stands for the host's byte order and RE for the reverse; "s16be" as the reversed form
    // assumes a little-endian host. Packed 24-bit samples and those in 32-bit words share one
    // mapped value, and formats outside the mapping become Other but keep PulseAudio's own name.
    const Case cases[] = {
        {PA_SAMPLE_U8, SampleFormat::U8, "U8"},
        {PA_SAMPLE_S16NE, SampleFormat::I16, "I16"},
        {PA_SAMPLE_S32NE, SampleFormat::I32, "I32"},
        {PA_SAMPLE_FLOAT32NE, SampleFormat::F32, "F32"},
        {PA_SAMPLE_S24NE, SampleFormat::I24, "I24"},
        {PA_SAMPLE_S24_32NE, SampleFormat::I24, "I24"},
        {PA_SAMPLE_ALAW, SampleFormat::Other, "aLaw"},
        {PA_SAMPLE_S16RE, SampleFormat::Other, "s16be"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(from_pulse(c.pulse), c.mapped);
        EXPECT_EQ(device_format_name(c.pulse), c.name);
    }
}

}  // namespace
