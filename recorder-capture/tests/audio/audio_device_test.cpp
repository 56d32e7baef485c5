// Opening a device stream against the fake host (id forms, directions, formats, failures),
// the sample conversions, and the recycled-buffer scheme of the data callback.
#include "recorder_capture/audio_device.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "fake_pulse/fake_host.h"
#include "recorder_capture/audio_convert.h"

namespace {

using platform::pulse::DeviceConfig;
using platform::pulse::DeviceDirection;
using platform::pulse::FakeDevice;
using platform::pulse::FakeHost;
using platform::pulse::SampleFormat;
using recorder_capture::AudioBuffer;
using recorder_capture::CaptureError;

// Describes a stereo 48 kHz device. The trailing empty fields leave it without errors, so opening
// it fails only where fake_devices sets one or the request itself is refused.
FakeDevice device(std::string id, DeviceDirection direction,
                  SampleFormat format = SampleFormat::F32) {
    return FakeDevice{std::move(id), direction, DeviceConfig{2, 48000, format, {}}, {}, {}, {}};
}

std::vector<FakeDevice> fake_devices() {
    // The two monitor names differ only in the case of one letter and in direction, which shows
    // that the suffix is matched case-sensitively. The order matters, because the errors below are
    // assigned by index.
    std::vector<FakeDevice> devices = {
        device("speakers", DeviceDirection::Output),
        device("speakers.monitor", DeviceDirection::Input),
        device("speakers.Monitor", DeviceDirection::Output),
        device("mic", DeviceDirection::Input, SampleFormat::I16),
        device("f64", DeviceDirection::Input, SampleFormat::F64),
        device("i24", DeviceDirection::Input, SampleFormat::I24),
        device("u8", DeviceDirection::Input, SampleFormat::U8),
        device("i8", DeviceDirection::Input, SampleFormat::I8),
        device("u16", DeviceDirection::Input, SampleFormat::U16),
        device("i32", DeviceDirection::Input, SampleFormat::I32),
        device("noconfig", DeviceDirection::Input),
        device("nobuild", DeviceDirection::Input),
        device("noplay", DeviceDirection::Input),
    };
    // Indices 10, 11 and 12 are noconfig, nobuild and noplay. A device inserted before them shifts
    // these numbers. Each one fails at a different step: reading the configuration, building the
    // stream, starting it.
    devices[10].config_error = "configuration indisponible";
    devices[11].build_error = "construction refusée";
    devices[12].play_error = "démarrage refusé";
    return devices;
}

// Both ends of both channels. Tests move data_tx and recycle_rx into the code under test and keep
// data_rx and recycle_tx to watch the packets and hand buffers back.
struct Channels {
    recorder_support::Sender<AudioBuffer> data_tx;
    recorder_support::Receiver<AudioBuffer> data_rx;
    recorder_support::Sender<AudioBuffer> recycle_tx;
    recorder_support::Receiver<AudioBuffer> recycle_rx;
};

Channels make_channels() {
    auto [data_tx, data_rx] = recorder_support::bounded_channel<AudioBuffer>(200);
    auto [recycle_tx, recycle_rx] = recorder_support::bounded_channel<AudioBuffer>(32);
    return {std::move(data_tx), std::move(data_rx), std::move(recycle_tx), std::move(recycle_rx)};
}

// Copies the samples' in-memory representation, so a packet has the machine's own byte order, as
// append_converted expects. T must be trivially copyable.
template <class T>
std::vector<std::byte> bytes_of(std::initializer_list<T> samples) {
    std::vector<std::byte> out(samples.size() * sizeof(T));
    std::memcpy(out.data(), std::data(samples), out.size());
    return out;
}

// Each device opened, or refused with its text; an opened one is fed a packet in its format
// and must hand over exactly these floats.
TEST(OpenDeviceStream, IdsDirectionsFormatsConversionsAndFailures) {
    // A row with a message expects a refusal with exactly that text. A row without one expects the
    // device to open, and an empty packet means that nothing is delivered to it.
    struct Case {
        const char* id;
        bool loopback;
        std::optional<std::string> message;  // nothing: opens
        std::vector<std::byte> packet = {};
        std::vector<float> floats = {};
    };
    constexpr auto i32_min = std::numeric_limits<std::int32_t>::min();
    // The largest 32-bit value divided by 2147483648 is closer to 1 than to the next lower float,
    // so it converts to exactly 1.0.
    constexpr auto i32_max = std::numeric_limits<std::int32_t>::max();
    // The pulse prefix is required and matched in any letter case, and a refusal repeats the id as
    // it was given. Loopback takes an output device, or an input whose name ends in .monitor.
    // Integer samples are centred and divided by half their range: 255 in u8 gives (255 - 128) /
    // 128 = 0.9921875. Floats pass unclamped, so 1.5 stays 1.5.
    const Case cases[] = {
        {"speakers", true, "périphérique audio introuvable : speakers"},
        {"wasapi:speakers", true, "périphérique audio introuvable : wasapi:speakers"},
        {"pulse:gone", false, "périphérique audio introuvable : pulse:gone"},
        {"pulse:", false, "périphérique audio introuvable : pulse:"},
        {"pulse:speakers", true, std::nullopt},
        {"PuLsE:speakers", true, std::nullopt},
        {"pulse:speakers", false, "audio : Device does not support input"},
        {"pulse:mic", true, "audio : Device does not support output"},
        {"pulse:speakers.monitor", true, std::nullopt},
        {"pulse:speakers.monitor", false, std::nullopt},
        {"pulse:speakers.Monitor", true, std::nullopt},
        {"pulse:speakers.Monitor", false, "audio : Device does not support input"},
        {"pulse:f64", false, "audio : format d'échantillon non géré : F64"},
        {"pulse:i24", false, "audio : format d'échantillon non géré : I24"},
        {"pulse:u8",
         false,
         std::nullopt,
         bytes_of<std::uint8_t>({0, 128, 255}),
         {-1.0f, 0.0f, 0.9921875f}},
        {"pulse:i8",
         false,
         std::nullopt,
         bytes_of<std::int8_t>({-128, 0, 127}),
         {-1.0f, 0.0f, 0.9921875f}},
        {"pulse:mic",
         false,
         std::nullopt,
         bytes_of<std::int16_t>({-32768, 0, 16384, 32767}),
         {-1.0f, 0.0f, 0.5f, 32767.0f / 32768.0f}},
        {"pulse:u16",
         false,
         std::nullopt,
         bytes_of<std::uint16_t>({0, 32768, 65535}),
         {-1.0f, 0.0f, 0.999969482421875f}},
        {"pulse:i32",
         false,
         std::nullopt,
         bytes_of<std::int32_t>({i32_min, 0, i32_max}),
         {-1.0f, 0.0f, 1.0f}},
        {"pulse:speakers.monitor",
         false,
         std::nullopt,
         bytes_of<float>({1.5f, -2.0f, 0.25f}),
         {1.5f, -2.0f, 0.25f}},
        {"pulse:noconfig", false, "audio : configuration indisponible"},
        {"pulse:nobuild", false, "audio : construction refusée"},
        {"pulse:noplay", false, "audio : démarrage refusé"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + (c.loopback ? " loopback" : " input"));
        // Host and channels are rebuilt for each row, because opening takes channel ends away by
        // move and leaves a stream registered in the host.
        FakeHost host(fake_devices());
        Channels ch = make_channels();
        auto opened = recorder_capture::open_device_stream(
            host, c.id, c.loopback, std::move(ch.data_tx), std::move(ch.recycle_rx));
        if (!c.message) {
            ASSERT_TRUE(opened.ok()) << opened.error().message();
            EXPECT_EQ(opened->sample_rate, 48000u);
            EXPECT_EQ(opened->channels, 2);
            // Dropping six characters removes the prefix in any letter case, leaving the name the
            // fake host knows. Rows that open all carry this prefix.
            auto stream = host.stream_of(std::string(c.id).substr(6));
            ASSERT_NE(stream, nullptr);
            EXPECT_TRUE(stream->playing());
            if (c.packet.empty()) continue;
            stream->deliver(c.packet.data(), c.packet.size());
            // try_recv does not wait, so the converted packet must already be queued when deliver
            // returns.
            auto buffer = ch.data_rx.try_recv();
            ASSERT_TRUE(buffer.has_value());
            EXPECT_EQ(*buffer, c.floats);
            continue;
        }
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error().message(), *c.message);
        // The channel ends handed in are released with the failure.
        EXPECT_TRUE(ch.data_rx.is_closed());
        EXPECT_TRUE(ch.recycle_tx.is_closed());
    }
}

TEST(OpenDeviceStream, FailedListingIsDeviceNotFound) {
    FakeHost host(fake_devices());
    host.fail_listing("serveur injoignable");
    Channels ch = make_channels();
    auto opened = recorder_capture::open_device_stream(
        host, "pulse:mic", false, std::move(ch.data_tx), std::move(ch.recycle_rx));
    ASSERT_FALSE(opened.ok());
    // The device does exist in the host, yet a listing that fails cannot confirm it, so the caller
    // gets the same kind of error as for an unknown id.
    EXPECT_TRUE(opened.error().is<CaptureError::AudioDeviceNotFound>());
}

TEST(OpenDeviceStream, DestroyingTheStreamStopsItsCallbacks) {
    FakeHost host(fake_devices());
    Channels ch = make_channels();
    auto opened = recorder_capture::open_device_stream(
        host, "pulse:mic", false, std::move(ch.data_tx), std::move(ch.recycle_rx));
    ASSERT_TRUE(opened.ok());
    // This handle is taken before the stream is destroyed, so that the fake can still be asked
    // about its state afterwards.
    auto stream = host.stream_of("mic");
    // The microphone delivers 16-bit samples, so these four bytes are one stereo frame and become
    // one buffer.
    std::int16_t packet[2] = {16384, -16384};
    stream->deliver(packet, sizeof packet);
    EXPECT_EQ(ch.data_rx.len(), 1u);
    // Assigning an error replaces the opened value and runs its destructor. The closed recycle
    // channel then shows that the callback's receiving end went with it.
    opened = recorder_support::err(CaptureError{CaptureError::ThreadDied{}});  // destroys it
    EXPECT_FALSE(stream->alive());
    EXPECT_TRUE(ch.recycle_tx.is_closed());
}

TEST(SampleConversion, UnalignedPacketsAndTrailingPartialSamples) {
    // One leading byte puts the floats at an odd address, two samples follow, and three bytes
    // trail.
    std::vector<std::byte> bytes(1 + 4 * 2 + 3);
    float a = 0.5f, b = -0.25f;
    std::memcpy(bytes.data() + 1, &a, 4);
    std::memcpy(bytes.data() + 5, &b, 4);
    std::vector<float> out;
    // Eleven bytes are passed: eight make two samples, and the last three are too short for a
    // third and must be ignored. The odd address rules out reading the packet through a float
    // pointer.
    recorder_capture::append_converted(SampleFormat::F32, bytes.data() + 1, bytes.size() - 1, out);
    EXPECT_EQ(out, (std::vector<float>{0.5f, -0.25f}));
}

// Drives a PacketForwarder without any host or stream. The drop counter is shared, so the test can
// read what the forwarder adds to it.
struct Forwarding {
    Channels ch = make_channels();
    std::shared_ptr<std::atomic<std::uint64_t>> dropped =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    // Optional because it is built in the constructor body, once the channels and the counter
    // exist.
    std::optional<recorder_capture::PacketForwarder> forwarder;
    Forwarding() {
        forwarder.emplace(SampleFormat::F32, ch.data_tx, std::move(ch.recycle_rx), dropped);
        // The test gives up its own sender. Packets still arrive afterwards, so the forwarder
        // holds a sender of its own.
        ch.data_tx.reset();
    }
    void deliver(const std::vector<float>& packet) {
        // The forwarder takes raw bytes and a byte count, so the sample count is multiplied by the
        // four bytes of a float.
        forwarder->on_audio_data(reinterpret_cast<const std::byte*>(packet.data()),
                                 packet.size() * 4);
    }
};

TEST(PacketForwarder, OnePacketIsOneBufferInDeliveryOrder) {
    Forwarding f;
    // Signs alternate while magnitudes grow, so a lost, repeated or swapped sample changes the
    // result. All 2000 samples must arrive in one buffer, not in pieces.
    std::vector<float> packet(2000);
    for (std::size_t i = 0; i < packet.size(); ++i)
        packet[i] = (i % 2 == 0 ? 1.0f : -1.0f) * float(i) / 4000.0f;
    f.deliver(packet);
    auto buffer = f.ch.data_rx.try_recv();
    ASSERT_TRUE(buffer.has_value());
    EXPECT_EQ(*buffer, packet);
}

TEST(PacketForwarder, RecycledBuffersAreReusedAndKeepTheirGrownCapacity) {
    Forwarding f;
    AudioBuffer recycled;
    recycled.reserve(8192);
    // Moving a vector keeps its storage, so this address identifies the buffer through both
    // channels. The reserved 8192 samples exceed the 960 delivered, so no reallocation may change
    // it.
    const float* storage = recycled.data();
    ASSERT_EQ(f.ch.recycle_tx.try_send(std::move(recycled)), recorder_support::TrySend::Sent);

    f.deliver(std::vector<float>(960, 0.1f));
    auto first = f.ch.data_rx.try_recv();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->data(), storage) << "the recycled buffer carries the packet";
    EXPECT_EQ(first->size(), 960u);

    ASSERT_EQ(f.ch.recycle_tx.try_send(std::move(*first)), recorder_support::TrySend::Sent);
    // The packet of 10000 samples exceeds the reserved 8192, so the recycled buffer has to grow
    // while it is filled.
    f.deliver(std::vector<float>(10000, 0.2f));
    auto grown = f.ch.data_rx.try_recv();
    ASSERT_TRUE(grown.has_value());
    EXPECT_EQ(grown->size(), 10000u);

    ASSERT_EQ(f.ch.recycle_tx.try_send(std::move(*grown)), recorder_support::TrySend::Sent);
    f.deliver(std::vector<float>(100, 0.3f));
    auto again = f.ch.data_rx.try_recv();
    ASSERT_TRUE(again.has_value());
    // The old contents must be gone, leaving just the 100 new samples, while the storage grown
    // earlier is kept. Large packets thus cost an allocation once and not on every delivery.
    EXPECT_EQ(again->size(), 100u);
    EXPECT_GE(again->capacity(), 10000u);
}

TEST(PacketForwarder, AFullDataChannelLosesAndCountsEveryFurtherPacket) {
    Forwarding f;
    // 200 packets exactly fill the data channel from make_channels, since nothing is received in
    // the meantime. Each carries its own number.
    for (int i = 0; i < 200; ++i) f.deliver({float(i)});
    EXPECT_EQ(f.dropped->load(), 0u);
    for (int i = 0; i < 5; ++i) f.deliver({-1.0f});
    EXPECT_EQ(f.dropped->load(), 5u);
    EXPECT_EQ(f.ch.data_rx.len(), 200u);
    // The packet numbered 0 is still at the front: a full channel refuses the newest packets and
    // never pushes out the oldest.
    EXPECT_EQ(f.ch.data_rx.try_recv()->front(), 0.0f);

    // With the audio thread gone the packets are lost without being counted as full.
    f.ch.data_rx.close();
    f.deliver({1.0f});
    EXPECT_EQ(f.dropped->load(), 5u);
}

}  // namespace
