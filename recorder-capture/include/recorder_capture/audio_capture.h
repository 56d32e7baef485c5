// The "capture-audio" thread and its handle: opens the microphone and the system sound,
// waits for the start instant, then every 10 ms mixes 48 kHz stereo blocks for the encoder
// and the level meters.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "platform/pulse/audio_host.h"
#include "recorder_capture/capture_worker.h"
#include "recorder_capture/records.h"
#include "recorder_support/channel.h"
#include "recorder_support/clock.h"
#include "recorder_support/result.h"

namespace recorder_capture {

// A configured source that could not be opened while the other one was.
struct AudioSourceFailure {
    AudioSourceKind kind;
    CaptureError error;
};

// Usage by the engine:
//   auto audio = AudioCapture::start(std::move(config));
//   if (!audio) report("audio indisponible : " + audio.error().message());   // nothing opened
//   else for (auto& f : audio->failed_sources())                              // one source lost
//            report("audio indisponible : " + f.error.message());
//   ... audio->start_tx.try_send(t0);   // block positions count from t0
// One source that fails to open does not silence the other: start fails only when every
// configured source failed (with the microphone's error when both did). With no source
// configured the thread produces silent blocks. `controls` and `levels` must be set.
// Destroying the handle stops and joins the thread; its result is then discarded.
class AudioCapture {
  public:
    static recorder_support::Result<AudioCapture, CaptureError> start(AudioCaptureConfig config);
    // The same on another audio host (tests).
    static recorder_support::Result<AudioCapture, CaptureError> start(
        AudioCaptureConfig config, std::shared_ptr<platform::pulse::AudioHost> host);

    // Carries the one start instant (a channel of capacity 1).
    recorder_support::Sender<recorder_support::Instant> start_tx;

    // The sources that failed to open although capture started; empty when all opened.
    const std::vector<AudioSourceFailure>& failed_sources() const { return failed_; }

    // The thread's state; its outcome is there once it has ended.
    const CaptureWorker<AudioStats>& worker() const { return worker_; }

  private:
    std::vector<AudioSourceFailure> failed_;
    CaptureWorker<AudioStats> worker_;
};

// The thread body. Reports through `ready` once the sources are open; fills `failed` before
// that. Ends with the counters on `stop` or when the encoder closed its channel.
recorder_support::Result<AudioStats, CaptureError> run_audio_thread(
    ReadySender ready, AudioCaptureConfig config,
    recorder_support::Receiver<recorder_support::Instant> start_rx, const std::atomic<bool>& stop,
    platform::pulse::AudioHost& host, std::vector<AudioSourceFailure>& failed);

}  // namespace recorder_capture
