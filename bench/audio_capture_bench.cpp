// CPU cost of one second of audio capture work for a 44.1 kHz mono microphone and a stereo
// system sound: the stream callbacks' conversion, then 100 passes of ingest, resampling,
// mixing and metering. The budget is 1 % of one core (core_percent under 1).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include "recorder_capture/audio_chain.h"
#include "recorder_capture/audio_device.h"
#include "recorder_capture/audio_mix.h"

namespace {

using platform::pulse::SampleFormat;
using recorder_capture::AudioBuffer;
using recorder_capture::AudioSourceKind;

struct BenchSource {
    std::optional<recorder_capture::SourceChain> chain;
    std::optional<recorder_capture::PacketForwarder> forwarder;
    std::vector<std::byte> packet;  // 10 ms of the device's format

    BenchSource(AudioSourceKind kind, std::uint32_t rate, std::uint16_t channels,
                SampleFormat format) {
        auto [data_tx, data_rx] = recorder_support::bounded_channel<AudioBuffer>(200);
        auto [recycle_tx, recycle_rx] = recorder_support::bounded_channel<AudioBuffer>(32);
        for (int i = 0; i < 32; ++i) {
            AudioBuffer b;
            b.reserve(8192);
            (void)recycle_tx.try_send(std::move(b));
        }
        auto made = recorder_capture::make_source_chain(kind, rate, channels, std::move(data_rx),
                                                        std::move(recycle_tx));
        chain.emplace(std::move(made).value());
        forwarder.emplace(format, std::move(data_tx), std::move(recycle_rx),
                          std::make_shared<std::atomic<std::uint64_t>>(0));
        std::size_t samples = rate / 100 * channels;
        packet.resize(samples * platform::pulse::sample_format_bytes(format));
        for (std::size_t i = 0; i < samples; ++i) {
            double v = 0.5 * std::sin(double(i) * 0.07);
            if (format == SampleFormat::I16) {
                auto s = std::int16_t(v * 32767);
                std::memcpy(packet.data() + i * 2, &s, 2);
            } else {
                auto f = float(v);
                std::memcpy(packet.data() + i * 4, &f, 4);
            }
        }
    }
};

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Argument: the system sound's rate (48000: only the 44.1 kHz microphone is resampled).
void OneSecondOfMicrophoneAndSystemSound(benchmark::State& state) {
    std::vector<BenchSource> bench;
    bench.emplace_back(AudioSourceKind::Microphone, 44100, 1, SampleFormat::I16);
    bench.emplace_back(AudioSourceKind::System, std::uint32_t(state.range(0)), 2,
                       SampleFormat::F32);
    std::vector<recorder_capture::SourceChain> sources;
    for (auto& b : bench) sources.push_back(std::move(*b.chain));
    recorder_capture::AudioControls controls;
    recorder_capture::AudioLevels levels;
    std::vector<float> mix;
    std::uint64_t underruns = 0;

    double cpu = 0;
    for (auto _ : state) {
        double begin = thread_cpu_seconds();
        for (int pass = 0; pass < 100; ++pass) {
            for (std::size_t s = 0; s < bench.size(); ++s) {
                bench[s].forwarder->on_audio_data(bench[s].packet.data(), bench[s].packet.size());
                auto trimmed = recorder_capture::ingest_waiting_buffers(sources[s]);
                benchmark::DoNotOptimize(trimmed);
            }
            recorder_capture::produce_mix(sources, 480, controls, levels, underruns, mix);
            // Each block sent to the encoder takes its list along: one allocation per block.
            std::vector<float> block = std::move(mix);
            benchmark::DoNotOptimize(block.data());
            mix = {};
        }
        cpu += thread_cpu_seconds() - begin;
    }
    // One iteration is one second of sound: its CPU seconds are the share of one core.
    state.counters["core_percent"] =
        benchmark::Counter(100.0 * cpu, benchmark::Counter::kAvgIterations);
}

BENCHMARK(OneSecondOfMicrophoneAndSystemSound)
    ->ArgName("system_rate")
    ->Arg(48000)
    ->Arg(44100)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
