// The handle of "capture-video": starts the thread, and stops and joins it when destroyed.
#pragma once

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

    // True once the thread has ended on its own (TooManyFailures) or after a stop.
    bool ended() const { return worker_.ended(); }
    // The thread's result once it has ended: its VideoStats, or the error that ended it.
    std::optional<Outcome> outcome() const { return worker_.outcome(); }

  private:
    explicit VideoCapture(CaptureWorker<VideoStats> worker) : worker_(std::move(worker)) {}
    CaptureWorker<VideoStats> worker_;
};

}  // namespace recorder_capture
