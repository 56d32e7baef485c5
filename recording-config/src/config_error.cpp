// French display texts of ConfigError.
#include "recording_config/config_error.h"

#include <fmt/format.h>

#include "recorder_support/text.h"
#include "recording_config/recording_config.h"

namespace recording_config {

// Turns the refusal held in `kind` into the sentence the user reads, by visiting the variant with
// one overload per alternative; an alternative added without an overload does not compile. The
// limits in the texts are the constants that validate() compares with.
std::string ConfigError::message() const {
    struct Visitor {
        std::string operator()(const NoVideoSource&) const {
            return "aucune source vidéo sélectionnée";
        }
        std::string operator()(const InvalidFps& e) const {
            return fmt::format("fps invalide : {} (1..={})", e.fps, kMaxFps);
        }
        std::string operator()(const InvalidMaxResolution& e) const {
            return fmt::format("résolution max invalide : {}x{} (plafond {}x{})", e.width, e.height,
                               kMaxWidth, kMaxHeight);
        }
        // A POSIX path may hold bytes that are not UTF-8, hence the conversion.
        std::string operator()(const OutputDirMissing& e) const {
            return "le dossier de sortie n'existe pas : " +
                   recorder_support::utf8_lossy(e.dir.string());
        }
    };
    return std::visit(Visitor{}, kind);
}

}  // namespace recording_config
