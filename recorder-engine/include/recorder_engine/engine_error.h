// EngineError: why an engine command failed, with its French text. It never leaves the
// engine thread as a value: the engine sends its text in EngineEvent::Error.
#pragma once

#include <string>
#include <variant>

#include "recorder_capture/records.h"
#include "recorder_encoder/error.h"
#include "recorder_engine/messages.h"
#include "recording_config/config_error.h"

namespace recorder_engine {

struct EngineError {
    struct Config {
        recording_config::ConfigError error;
    };
    struct Capture {
        recorder_capture::CaptureError error;
    };
    struct Encoder {
        recorder_encoder::EncoderError error;
    };
    struct InvalidCommand {
        std::string command;
        RecordingState state;
    };
    struct NotConfigured {};

    std::variant<Config, Capture, Encoder, InvalidCommand, NotConfigured> kind;

    std::string message() const;
};

}  // namespace recorder_engine
