// The "capture-audio" thread: open, handshake, wait for the start instant, then 10 ms passes
// of ingest, production against the monotonic clock and block hand-over.
#include "recorder_capture/audio_capture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "recorder_capture/audio_chain.h"
#include "recorder_capture/audio_mix.h"
#include "recorder_support/log.h"

namespace recorder_capture {

using namespace std::chrono_literals;
using recorder_support::err;
using recorder_support::Instant;
using recorder_support::ok_unit;
using recorder_support::RecvStatus;
using recorder_support::TrySend;

namespace {

constexpr std::string_view kLogTarget = "recorder_capture::audio";
constexpr auto kPass = 10ms;
constexpr auto kOutputLatency = 80ms;
constexpr auto kFifoReportEvery = 1s;

// Frames at 48 kHz that should exist at `now`: the time since the start instant less the
// output latency, 0 before that.
std::uint64_t target_position(Instant now, Instant start) {
    auto elapsed = now - start - kOutputLatency;
    if (elapsed < std::chrono::nanoseconds::zero()) return 0;
    double frames = std::chrono::duration<double>(elapsed).count() * double(kOutputRate);
    if (frames >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(frames);
}

void discard_all(std::vector<SourceChain>& sources) {
    for (auto& source : sources) discard_waiting_buffers(source);
}

void report_fifos(const std::vector<SourceChain>& sources) {
    for (const auto& source : sources)
        recorder_support::log::debug(
            kLogTarget, "fifo audio",
            {{"channel", debug_text(source.kind)}, {"buffered", source.fifo.size() / 2}});
}

// Brings each source back to its usual lead, then gives how far this pass may go: to the
// target, or less while a source's sound is late (audio_sync.h).
std::uint64_t keep_on_clock(std::vector<SourceChain>& sources, std::uint64_t produced,
                            std::uint64_t target, Instant now, AudioStats& stats) {
    std::uint64_t reach = target;
    for (auto& source : sources) {
        const std::int64_t correction =
            lead_correction(source.sync, produced, source.fifo.size() / 2, target);
        if (correction > 0) {
            source.fifo.drop_front(std::size_t(correction) * 2);
            stats.trimmed_frames += std::uint64_t(correction);
        } else if (correction < 0) {
            source.fifo.prepend_silence(std::size_t(-correction) * 2);
        }
        reach =
            std::min(reach, reach_for(source.sync, produced, source.fifo.size() / 2, target, now));
    }
    return reach;
}

recorder_support::Result<AudioStats, CaptureError> audio_thread_body(
    ReadySender ready, AudioCaptureConfig& config, recorder_support::Receiver<Instant> start_rx,
    const std::atomic<bool>& stop, platform::pulse::AudioHost& host,
    std::vector<AudioSourceFailure>& failed) {
    std::vector<SourceChain> sources;
    int configured = 0;
    auto open = [&](const std::optional<AudioDeviceId>& id, bool loopback, AudioSourceKind kind) {
        if (!id) return;
        ++configured;
        auto chain = open_audio_source(host, id->text, loopback, kind);
        if (chain)
            sources.push_back(std::move(*chain));
        else
            failed.push_back({kind, std::move(chain).error()});
    };
    open(config.microphone, false, AudioSourceKind::Microphone);
    open(config.system, true, AudioSourceKind::System);
    if (configured > 0 && sources.empty()) {
        CaptureError first = failed.front().error;
        failed.clear();
        (void)ready.try_send(err(std::move(first)));
        return AudioStats{};
    }
    (void)ready.try_send(ok_unit());  // a starter already gone is ignored
    ready.reset();

    Instant start;
    for (;;) {
        if (stop.load()) return AudioStats{};
        Instant deadline = recorder_support::now() + kPass;
        RecvStatus status = RecvStatus::Timeout;
        auto instant = start_rx.recv_until(deadline, &status);
        if (instant) {
            start = *instant;
            break;
        }
        // A start channel closed without an instant answers at once: keep the 10 ms rhythm.
        if (status == RecvStatus::Closed) std::this_thread::sleep_until(deadline);
        discard_all(sources);
    }
    discard_all(sources);

    Instant last_report = recorder_support::now();
    AudioStats stats;
    std::uint64_t produced = 0;
    std::vector<float> mix;
    // The pass after the stop: the take's last sound is already in the FIFOs, so the output
    // goes on to the stop itself, not 80 ms short of it, and ends with the picture.
    bool last_pass = false;
    for (;;) {
        for (auto& source : sources) {
            auto trimmed = ingest_waiting_buffers(source);
            if (!trimmed) return err(std::move(trimmed).error());
            stats.trimmed_frames += *trimmed;
        }
        Instant now = recorder_support::now();
        if (now - last_report >= kFifoReportEvery) {
            last_report = now;
            report_fifos(sources);
        }
        const std::uint64_t target = target_position(last_pass ? now + kOutputLatency : now, start);
        // The take's sound ends at the stop: nothing is waited for in the last pass.
        const std::uint64_t reach =
            last_pass ? target : keep_on_clock(sources, produced, target, now, stats);
        if (reach > produced) {
            std::uint64_t n = reach - produced;
            if (!config.blocks) {
                meter_pass(sources, n, *config.controls, *config.levels, stats.underruns);
            } else {
                produce_mix(sources, n, *config.controls, *config.levels, stats.underruns, mix);
                AudioBlock block{std::move(mix), produced, kOutputRate, 2};
                mix = {};
                TrySend sent = config.blocks->try_send(std::move(block));
                if (sent == TrySend::Full) ++stats.dropped_blocks;
                if (sent == TrySend::Closed) break;  // the encoder is gone
            }
            produced = reach;
            stats.frames_out = reach;
        }
        if (last_pass) break;
        std::this_thread::sleep_for(kPass);
        if (stop.load()) {
            if (!config.blocks) break;
            last_pass = true;
        }
    }

    config.levels->zero();
    recorder_support::log::info(kLogTarget, "capture audio terminée",
                                {{"stats", debug_text(stats)}});
    return stats;
}

CaptureError thread_fault(AudioLevels& levels, std::string text) {
    levels.zero();
    recorder_support::log::error(kLogTarget, "capture audio interrompue", {{"error", text}});
    return CaptureError{CaptureError::Audio{std::move(text)}};
}

}  // namespace

recorder_support::Result<AudioStats, CaptureError> run_audio_thread(
    ReadySender ready, AudioCaptureConfig config, recorder_support::Receiver<Instant> start_rx,
    const std::atomic<bool>& stop, platform::pulse::AudioHost& host,
    std::vector<AudioSourceFailure>& failed) {
    // Nothing leaves the thread: a fault ends it as an error, with the meters at rest rather
    // than frozen on their last values.
    std::shared_ptr<AudioLevels> levels = config.levels;
    try {
        return audio_thread_body(std::move(ready), config, std::move(start_rx), stop, host, failed);
    } catch (const std::exception& e) {
        return err(thread_fault(*levels, e.what()));
    } catch (...) {
        return err(thread_fault(*levels, "exception inconnue"));
    }
}

recorder_support::Result<AudioCapture, CaptureError> AudioCapture::start(
    AudioCaptureConfig config) {
    return start(std::move(config), platform::pulse::pulse_host());
}

recorder_support::Result<AudioCapture, CaptureError> AudioCapture::start(
    AudioCaptureConfig config, std::shared_ptr<platform::pulse::AudioHost> host) {
    auto [start_tx, start_rx] = recorder_support::bounded_channel<Instant>(1);
    // std::function needs a copyable body: the move-only parts travel behind shared pointers.
    auto shared_config = std::make_shared<AudioCaptureConfig>(std::move(config));
    auto shared_rx = std::make_shared<recorder_support::Receiver<Instant>>(std::move(start_rx));
    auto failed = std::make_shared<std::vector<AudioSourceFailure>>();
    auto worker = CaptureWorker<AudioStats>::start(
        "capture-audio",
        [shared_config, shared_rx, failed, host](const std::atomic<bool>& stop, ReadySender ready) {
            return run_audio_thread(std::move(ready), std::move(*shared_config),
                                    std::move(*shared_rx), stop, *host, *failed);
        });
    if (!worker) return err(std::move(worker).error());
    AudioCapture capture;
    capture.start_tx = std::move(start_tx);
    capture.failed_ = *failed;  // written by the thread before it reported ready
    capture.worker_ = std::move(*worker);
    return capture;
}

}  // namespace recorder_capture
