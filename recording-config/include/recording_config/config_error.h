// Why a recording configuration was refused, with the French text the user sees.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

namespace recording_config {

struct ConfigError {
    struct NoVideoSource {};
    struct InvalidFps {
        std::uint32_t fps;
    };
    struct InvalidMaxResolution {
        std::uint32_t width;
        std::uint32_t height;
    };
    struct OutputDirMissing {
        std::filesystem::path dir;
    };

    std::variant<NoVideoSource, InvalidFps, InvalidMaxResolution, OutputDirMissing> kind;

    // "aucune source vidéo sélectionnée", "fps invalide : 0 (1..=30)", ...
    std::string message() const;
    template <class K>
    bool is() const {
        return std::holds_alternative<K>(kind);
    }
};

}  // namespace recording_config
