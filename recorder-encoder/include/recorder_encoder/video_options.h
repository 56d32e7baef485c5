// Which video encoders are tried, in which order, and how each is configured: the two
// attempts per encoder, rate control, quality and private options, as plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "recording_config/recording_config.h"

namespace recorder_encoder {

// Candidate names in order; "libx264" (software) is always last.
inline constexpr std::string_view kHevcCandidates[] = {"hevc_videotoolbox", "hevc_nvenc",
                                                       "hevc_amf", "hevc_qsv", "hevc_mf"};
inline constexpr std::string_view kH264Candidates[] = {
    "h264_videotoolbox", "h264_nvenc", "h264_amf", "h264_qsv", "h264_mf", "libx264"};

// Hevc: the HEVC list then the H.264 list; H264: the H.264 list only.
std::vector<std::string> candidate_names(recording_config::VideoCodec codec);

enum class EncoderFamily { X264, Nvenc, Amf, QuickSync, MediaFoundation, VideoToolbox, Unknown };
EncoderFamily encoder_family(std::string_view name);
bool is_hevc_encoder(std::string_view name);

// One way of opening an encoder.
struct Attempt {
    bool constant_quality;  // the encoder's constant-quality mode, else a target bitrate
    std::uint32_t b_frames;
};
inline constexpr Attempt kAttempts[] = {{true, 2}, {false, 0}};
// Attempt { constant_quality: true, b_frames: 2 }
std::string debug_text(const Attempt& attempt);

// Built once per recording and passed to every opening.
struct EncoderSetup {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t fps = 30;
    std::uint32_t video_kbps = 4500;
    recording_config::EncoderPreset preset = recording_config::EncoderPreset::VeryFast;
    bool global_header = false;
    std::vector<std::string> failures;  // "{name} ({error})" for every failed attempt
};

// Target bitrate in kbit/s: HEVC encoders get 65 % of the configured one.
std::uint64_t target_kbps(std::string_view name, std::uint32_t video_kbps);
// Quality level: 21 for Fast, else 24; HEVC encoders +3.
int quality_level(std::string_view name, recording_config::EncoderPreset preset);

// libx264's thread count for a machine of `cores`: its own choice (0, one and a half per core)
// up to 8. Each frame thread holds a picture back before the first packet comes out, so that
// many more delay the take's first fragment on disk by up to a second for no gain under load.
int x264_threads(unsigned cores);

// What one attempt sets on the codec context, and the private options in order.
struct VideoEncoderOptions {
    std::int64_t bit_rate = 0;             // bit/s
    std::optional<std::int64_t> max_rate;  // bit/s
    std::optional<int> global_quality;
    int max_b_frames = 0;
    int gop_size = 0;
    std::vector<std::pair<std::string, std::string>> private_options;
    bool operator==(const VideoEncoderOptions&) const = default;
};

VideoEncoderOptions video_encoder_options(std::string_view name, const EncoderSetup& setup,
                                          const Attempt& attempt);

}  // namespace recorder_encoder
