// EncoderError: the encoder's one error type, with its French display texts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

namespace recorder_encoder {

struct EncoderError {
    struct Ffmpeg {
        int code;
    };  // an FFmpeg error code (AVERROR)
    struct NoVideoEncoder {
        std::string tried;
    };
    struct AacEncoderMissing {};
    struct NoFirstFrame {};
    struct InvalidDimensions {
        std::uint32_t width;
        std::uint32_t height;
    };
    // A failure after the video encoder was chosen: which encoder, which stage, what.
    struct Stage {
        std::string encoder;
        std::string stage;
        std::shared_ptr<const EncoderError> source;
    };
    struct Thread {
        std::string text;
    };

    std::variant<Ffmpeg, NoVideoEncoder, AacEncoderMissing, NoFirstFrame, InvalidDimensions, Stage,
                 Thread>
        kind;

    static EncoderError ffmpeg(int code) { return {Ffmpeg{code}}; }
    static EncoderError stage(std::string encoder, std::string stage, EncoderError source);

    // "FFmpeg : …", "aucune frame vidéo reçue avant le délai de démarrage",
    // "libx264, encodage vidéo : dimensions invalides : 640x480", ...
    std::string message() const;
    template <class K>
    bool is() const {
        return std::holds_alternative<K>(kind);
    }
};

// The stage texts of EncoderError::Stage.
inline constexpr const char* kStageHeader = "en-tête MP4";
inline constexpr const char* kStageFirstPicture = "première image";
inline constexpr const char* kStageVideo = "encodage vidéo";
inline constexpr const char* kStageAudio = "encodage audio";
inline constexpr const char* kStageFinish = "finalisation";

// FFmpeg's own description of an error code (av_strerror).
std::string ffmpeg_error_text(int code);

}  // namespace recorder_encoder
