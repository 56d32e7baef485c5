// The handle of "capture-video": starts the thread, and stops and joins it when destroyed.
#pragma once

#include <memory>
#include <optional>

#include "recorder_capture/capture_worker.h"
#include "recorder_capture/records.h"
#include "recorder_support/result.h"

namespace recorder_capture {

class VideoCapture {
  public:
    using Outcome = CaptureWorker<VideoStats>::Outcome;

    // Returns once the thread holds its first picture (up to 3 s of waiting for the stream
    // capture, then the polling fallback), or with the error that stopped it.
    static recorder_support::Result<VideoCapture, CaptureError> start(VideoCaptureConfig config,
                                                                      FrameSinks sinks);
    // Like start(), without a start instant yet: the set-up and the first picture happen now,
    // the pacing from begin() on, so that the first slot finds a picture ready.
    static recorder_support::Result<VideoCapture, CaptureError> prepare(VideoCaptureConfig config,
                                                                        FrameSinks sinks);
    // The start instant of a prepared capture (slot 0); ignored after start() or a first call.
    void begin(recorder_support::Instant start);

    // True once the thread has ended on its own (TooManyFailures) or after a stop.
    bool ended() const { return worker_.ended(); }
    // The thread's result once it has ended: its VideoStats, or the error that ended it.
    std::optional<Outcome> outcome() const { return worker_.outcome(); }

  private:
    VideoCapture(CaptureWorker<VideoStats> worker, std::shared_ptr<VideoStartGate> gate)
        : worker_(std::move(worker)), gate_(std::move(gate)) {}
    CaptureWorker<VideoStats> worker_;
    std::shared_ptr<VideoStartGate> gate_;
};

}  // namespace recorder_capture
