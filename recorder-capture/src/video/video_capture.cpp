// Starting "capture-video" through the shared worker protocol.
#include "recorder_capture/video_capture.h"

#include <exception>
#include <memory>

#include "recorder_capture/video_start_gate.h"
#include "recorder_capture/video_thread.h"

namespace recorder_capture {

// Starts the capture thread and returns the object that controls it. start runs run_video_thread
// on a worker, while prepare first puts a gate in the config: the thread then gets its first
// picture and waits there until begin opens the gate with the start time.
recorder_support::Result<VideoCapture, CaptureError> VideoCapture::start(VideoCaptureConfig config,
                                                                         FrameSinks sinks) {
    // The worker's body must be copyable; the sinks move into the thread on its first step.
    auto shared_sinks = std::make_shared<FrameSinks>(std::move(sinks));
    auto worker = CaptureWorker<VideoStats>::start(
        "capture-video",
        [config, shared_sinks](const std::atomic<bool>& stop,
                               ReadySender ready) -> CaptureWorker<VideoStats>::Outcome {
            FrameSinks owned = std::move(*shared_sinks);
            try {
                return run_video_thread(config, std::move(owned), stop, std::move(ready));
            } catch (...) {
                // Turns an exception into an ordinary outcome instead of letting it leave the
                // thread's body.
                return recorder_support::err(CaptureError{CaptureError::ThreadDied{}});
            }
        });
    if (!worker) return recorder_support::err(std::move(worker).error());
    // The lambda holds a copy of config, so start_gate is still set here and both sides share the
    // same gate.
    return VideoCapture(std::move(worker).value(), config.start_gate);
}

recorder_support::Result<VideoCapture, CaptureError> VideoCapture::prepare(
    VideoCaptureConfig config, FrameSinks sinks) {
    config.start_gate = std::make_shared<VideoStartGate>();
    return start(std::move(config), std::move(sinks));
}

void VideoCapture::begin(recorder_support::Instant start) {
    // Without a gate this does nothing; on an open gate a second start time is ignored.
    if (gate_) gate_->open(start);
}

}  // namespace recorder_capture
