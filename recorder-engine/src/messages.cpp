/*
 * Turns engine states and errors into text: the state names also go into the log and into the
 * message for a refused command.
 */
#include "recorder_engine/messages.h"
#include "recorder_engine/engine_error.h"

namespace recorder_engine {

std::string_view debug_text(RecordingState state) {
    switch (state) {
        case RecordingState::Idle:
            return "Idle";
        case RecordingState::Configuring:
            return "Configuring";
        case RecordingState::Recording:
            return "Recording";
        case RecordingState::Stopping:
            return "Stopping";
    }
    // Reached only by a value outside the four enumerators.
    return "Idle";
}

std::string EngineError::message() const {
    struct Visitor {
        std::string operator()(const Config& e) const {
            return "configuration invalide : " + e.error.message();
        }
        std::string operator()(const Capture& e) const { return "capture : " + e.error.message(); }
        std::string operator()(const Encoder& e) const { return "encodeur : " + e.error.message(); }
        // A "stop" sent while idle reads: commande « stop » impossible dans l'état Idle.
        std::string operator()(const InvalidCommand& e) const {
            return "commande \u00ab " + e.command + " \u00bb impossible dans l'\u00e9tat " +
                   std::string(debug_text(e.state));
        }
        std::string operator()(const NotConfigured&) const {
            return "aucune configuration appliqu\u00e9e";
        }
    };
    // Each kind of error needs its own overload above, or this does not compile.
    return std::visit(Visitor{}, kind);
}

}  // namespace recorder_engine
