// The body of the "encoder" thread: first picture, output and encoders, the loop over
// both input channels, then drain and trailer; always one Finished message at the end.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "recorder_capture/records.h"
#include "recorder_encoder/encoder.h"
#include "recorder_support/channel.h"

namespace recorder_encoder {

struct EncoderInputs {
    recorder_support::Receiver<recorder_capture::VideoFrame> frames;
    recorder_support::Receiver<recorder_capture::AudioBlock> audio;  // closed when audio is off
    // The take's length in ns once the engine stopped it, negative before; none in tests that
    // only close the channels.
    std::shared_ptr<const std::atomic<std::int64_t>> take_length;
};

using EncoderOutcome = recorder_support::Result<EncoderStats, EncoderError>;

// Runs `body` and sends its outcome as Finished; whatever it throws becomes a Thread error.
void finish_with_report(recorder_support::Sender<EncoderEvent>& status,
                        const std::function<EncoderOutcome()>& body);

// Runs one recording and sends Finished with its statistics or its error.
void run_encoder(EncoderConfig config, EncoderInputs inputs,
                 recorder_support::Sender<EncoderEvent> status, recorder_support::Instant spawned);

}  // namespace recorder_encoder
