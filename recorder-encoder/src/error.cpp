// French display texts of EncoderError.
#include "recorder_encoder/error.h"

#include <fmt/format.h>

#include "ffmpeg.h"

namespace recorder_encoder {

// Turns the variant inside an EncoderError into text by visiting it. A Stage wraps another error,
// so message() calls itself on the source and the texts nest from the outermost stage down to the
// root cause. FFmpeg codes go through ffmpeg_error_text first.
std::string ffmpeg_error_text(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    // A negative result means FFmpeg has no description for the code, so its number is shown
    // instead.
    if (av_strerror(code, buf, sizeof buf) < 0)
        return fmt::format("Error number {} occurred", code);
    return buf;
}

EncoderError EncoderError::stage(std::string encoder, std::string stage, EncoderError source) {
    // An error cannot hold another by value inside itself, hence the pointer; const lets copies
    // share the source.
    return {Stage{std::move(encoder), std::move(stage),
                  std::make_shared<const EncoderError>(std::move(source))}};
}

std::string EncoderError::message() const {
    struct Visitor {
        std::string operator()(const Ffmpeg& e) const {
            return "FFmpeg : " + ffmpeg_error_text(e.code);
        }
        std::string operator()(const NoVideoEncoder& e) const {
            return fmt::format("aucun encodeur vidéo disponible dans ce build (essayés : {})",
                               e.tried);
        }
        std::string operator()(const AacEncoderMissing&) const {
            return "encodeur AAC introuvable";
        }
        std::string operator()(const NoFirstFrame&) const {
            return "aucune frame vidéo reçue avant le délai de démarrage";
        }
        std::string operator()(const InvalidDimensions& e) const {
            return fmt::format("dimensions invalides : {}x{}", e.width, e.height);
        }
        std::string operator()(const Stage& e) const {
            // Encoder "a", stage "b" and a Thread source "c" give "a, b : thread encodeur : c"; a
            // null source leaves the end empty.
            return fmt::format("{}, {} : {}", e.encoder, e.stage,
                               e.source ? e.source->message() : std::string());
        }
        std::string operator()(const Thread& e) const { return "thread encodeur : " + e.text; }
    };
    return std::visit(Visitor{}, kind);
}

}  // namespace recorder_encoder
