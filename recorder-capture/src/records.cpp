/*
 * Turns the capture's sources, device ids, counters and errors into text. The debug_text overloads
 * give a compact form with the type name and its values, while CaptureError::message() gives a
 * French sentence for the error held in its variant. The two meet for a missing video source,
 * whose message embeds the source's debug text. Nothing here keeps state: each text is built from
 * the argument alone.
 */
#include "recorder_capture/records.h"

#include <fmt/format.h>

#include "platform/x11/display_loss.h"
#include "recorder_support/text.h"

namespace recorder_capture {

std::string debug_text(const CaptureSource& s) {
    // A monitor with id 2 reads "Monitor(2)"; a kind other than Monitor prints as Window.
    return fmt::format("{}({})", s.kind == CaptureSource::Kind::Monitor ? "Monitor" : "Window",
                       s.id);
}

std::string debug_text(AudioSourceKind k) {
    return k == AudioSourceKind::Microphone ? "Microphone" : "System";
}

std::string debug_text(const AudioDeviceId& id) {
    return "AudioDeviceId(" + recorder_support::debug_quoted(id.text) + ")";
}

std::string debug_text(const VideoStats& s) {
    // Doubled braces are fmt's escape for a literal one, so the text reads "VideoStats { captured:
    // 10, ... }".
    return fmt::format("VideoStats {{ captured: {}, duplicated: {}, dropped: {}, failures: {} }}",
                       s.captured, s.duplicated, s.dropped, s.failures);
}

std::string debug_text(const AudioStats& s) {
    return fmt::format(
        "AudioStats {{ frames_out: {}, underruns: {}, trimmed_frames: {}, dropped_blocks: {} }}",
        s.frames_out, s.underruns, s.trimmed_frames, s.dropped_blocks);
}

std::string CaptureError::message() const {
    // One overload per error kind and no catch-all, so std::visit stops compiling when a kind is
    // added without its message.
    struct Visitor {
        std::string operator()(const Screen& e) const { return "capture d'écran : " + e.text; }
        std::string operator()(const Stream& e) const { return "capture en flux : " + e.text; }
        std::string operator()(const SourceNotFound& e) const {
            return "source vidéo introuvable : " + debug_text(e.source);
        }
        std::string operator()(const AudioDeviceNotFound& e) const {
            return "périphérique audio introuvable : " + e.id;
        }
        std::string operator()(const Audio& e) const { return "audio : " + e.text; }
        std::string operator()(const Resampler& e) const { return "resampler : " + e.text; }
        std::string operator()(const ThreadDied&) const {
            return "le thread de capture s'est arrêté de façon inattendue";
        }
        std::string operator()(const TooManyFailures& e) const {
            // Carries both the length of the failure streak and the last error's text.
            return fmt::format("trop d'échecs de capture consécutifs ({}), dernier : {}", e.count,
                               e.last);
        }
        std::string operator()(const DisplayLost& e) const {
            return platform::x11::display_lost_message(e.display);
        }
    };
    return std::visit(Visitor{}, kind);
}

}  // namespace recorder_capture
