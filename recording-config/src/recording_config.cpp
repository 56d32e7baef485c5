// Defaults and validation of RecordingConfig.
#include "recording_config/recording_config.h"

#include <system_error>

namespace recording_config {

// Supplies the enum names, the fallback for the default folder and the check of a configuration.
// validate() tests its rules one after another and returns at the first broken one, with the
// refused values copied into the error.
std::string_view debug_text(VideoCodec codec) {
    return codec == VideoCodec::H264 ? "H264" : "Hevc";
}

std::string_view debug_text(EncoderPreset preset) {
    switch (preset) {
        case EncoderPreset::UltraFast:
            return "UltraFast";
        case EncoderPreset::VeryFast:
            return "VeryFast";
        case EncoderPreset::Fast:
            return "Fast";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "VeryFast";
}

std::filesystem::path RecordingConfig::system_temp_dir() {
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec);
    // The fallback is returned without a check that it exists.
    return ec ? std::filesystem::path("/tmp") : dir;
}

recorder_support::Status<ConfigError> RecordingConfig::validate() const {
    using recorder_support::err;
    if (!video_source) return err(ConfigError{ConfigError::NoVideoSource{}});
    if (fps == 0 || fps > kMaxFps) return err(ConfigError{ConfigError::InvalidFps{fps}});
    if (max_width == 0 || max_width > kMaxWidth || max_height == 0 || max_height > kMaxHeight)
        return err(ConfigError{ConfigError::InvalidMaxResolution{max_width, max_height}});
    // A folder that cannot be queried is reported like a missing one.
    std::error_code ec;
    // An empty path or one naming a regular file ends here too.
    if (!std::filesystem::is_directory(output_dir, ec) || ec)
        return err(ConfigError{ConfigError::OutputDirMissing{output_dir}});
    return recorder_support::ok_unit();
}

}  // namespace recording_config
