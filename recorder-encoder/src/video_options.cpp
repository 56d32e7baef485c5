// Candidate lists and the options of every encoder family.
#include "recorder_encoder/video_options.h"

#include <fmt/format.h>

namespace recorder_encoder {

using recording_config::EncoderPreset;
using recording_config::VideoCodec;

// Decides which encoders to try and how each is set up. candidate_names gives the order of trial,
// with the HEVC names ahead of the H.264 ones when HEVC is asked for. video_encoder_options maps a
// name to its family and fills one VideoEncoderOptions in two passes: set_rate_control for the
// generic context fields, then set_private_options for the key/value pairs the encoder reads
// itself. Both passes draw on target_kbps and quality_level, so a change there reaches several
// families.
std::vector<std::string> candidate_names(VideoCodec codec) {
    std::vector<std::string> names;
    if (codec == VideoCodec::Hevc)
        for (auto n : kHevcCandidates) names.emplace_back(n);
    for (auto n : kH264Candidates) names.emplace_back(n);
    return names;
}

// Names must match exactly; any other is Unknown, which gets the plain bit rates and no private
// options.
EncoderFamily encoder_family(std::string_view name) {
    if (name == "libx264") return EncoderFamily::X264;
    if (name == "h264_nvenc" || name == "hevc_nvenc") return EncoderFamily::Nvenc;
    if (name == "h264_amf" || name == "hevc_amf") return EncoderFamily::Amf;
    if (name == "h264_qsv" || name == "hevc_qsv") return EncoderFamily::QuickSync;
    if (name == "h264_mf" || name == "hevc_mf") return EncoderFamily::MediaFoundation;
    if (name == "h264_videotoolbox" || name == "hevc_videotoolbox")
        return EncoderFamily::VideoToolbox;
    return EncoderFamily::Unknown;
}

bool is_hevc_encoder(std::string_view name) {
    return name.starts_with("hevc_");
}

std::string debug_text(const Attempt& a) {
    return fmt::format("Attempt {{ constant_quality: {}, b_frames: {} }}", a.constant_quality,
                       a.b_frames);
}

std::uint64_t target_kbps(std::string_view name, std::uint32_t video_kbps) {
    std::uint64_t kbps = video_kbps;
    // HEVC is given 65 % of the rate asked for: 10000 becomes 6500. The 64-bit value keeps the
    // product from overflowing.
    return is_hevc_encoder(name) ? kbps * 65 / 100 : kbps;
}

int x264_threads(unsigned cores) {
    constexpr unsigned kMost = 8;
    // Zero leaves the count to x264. 5 cores give 7 and stay automatic; 6 cores give 9 and are
    // held to 8. An unknown core count (0) stays automatic too.
    return cores * 3 / 2 > kMost ? static_cast<int>(kMost) : 0;
}

int quality_level(std::string_view name, EncoderPreset preset) {
    // A lower figure means better quality. Fast on an HEVC encoder gives 21 + 3 = 24, any other
    // preset 27.
    int q = preset == EncoderPreset::Fast ? 21 : 24;
    return is_hevc_encoder(name) ? q + 3 : q;
}

namespace {

const char* x264_preset(EncoderPreset p) {
    switch (p) {
        case EncoderPreset::UltraFast:
            return "ultrafast";
        case EncoderPreset::VeryFast:
            return "veryfast";
        case EncoderPreset::Fast:
            return "fast";
    }
    // Reached only by a value outside the enum, as the switch covers the presets by name.
    return "veryfast";
}

void set_rate_control(VideoEncoderOptions& o, EncoderFamily family, std::string_view name,
                      const EncoderSetup& s, const Attempt& a) {
    const auto b = static_cast<std::int64_t>(target_kbps(name, s.video_kbps));
    const bool cq = a.constant_quality;
    o.bit_rate = b * 1000;
    // The peak is twice the average: 8000 kbps gives 8,000,000 and 16,000,000 bit/s.
    o.max_rate = b * 2000;
    switch (family) {
        case EncoderFamily::X264:
        case EncoderFamily::Nvenc:
            // No average rate, so that the crf or cq set in set_private_options steers; the peak
            // stays as a ceiling.
            if (cq) o.bit_rate = 0;
            break;
        case EncoderFamily::QuickSync:
            if (cq) {
                o.bit_rate = 0;
                o.global_quality = quality_level(name, s.preset);
                // Here global_quality steers alone, with neither an average nor a peak rate.
                o.max_rate.reset();
            }
            break;
        case EncoderFamily::VideoToolbox:
            if (cq) {
                o.bit_rate = 0;
                int q = s.preset == EncoderPreset::Fast ? 65 : 55;
                // This scale runs the other way from quality_level, higher being better, so the
                // HEVC offset is subtracted: Fast gives 65, or 62 for HEVC.
                o.global_quality = is_hevc_encoder(name) ? q - 3 : q;
            }
            break;
        // These families ignore constant_quality, so their attempts can differ only by B-frames.
        case EncoderFamily::Amf:
        case EncoderFamily::MediaFoundation:
        case EncoderFamily::Unknown:
            break;
    }
}

void set_private_options(VideoEncoderOptions& o, EncoderFamily family, std::string_view name,
                         const EncoderSetup& s, const Attempt& a) {
    auto& opts = o.private_options;
    const std::string q = fmt::format("{:02}", quality_level(name, s.preset));
    const bool fast = s.preset == EncoderPreset::Fast;
    switch (family) {
        case EncoderFamily::MediaFoundation:
            opts = {{"hw_encoding", "1"}, {"rate_control", "pc_vbr"}};
            break;
        case EncoderFamily::X264:
            opts.emplace_back("preset", x264_preset(s.preset));
            if (a.constant_quality) opts.emplace_back("crf", q);
            // Keyframes come at most 5 seconds and at least 1 second apart: at 60 fps, keyint=300
            // and min-keyint=60. The first figure must agree with gop_size in
            // video_encoder_options.
            opts.emplace_back("x264-params",
                              fmt::format("keyint={}:min-keyint={}:nal-hrd=vbr", 5 * s.fps, s.fps));
            // x264 refuses a maximum rate without a VBV buffer size.
            opts.emplace_back("bufsize", fmt::to_string(target_kbps(name, s.video_kbps) * 4000));
            break;
        case EncoderFamily::Nvenc:
            opts = {{"preset", fast ? "p5" : "p4"}, {"tune", "hq"}, {"rc", "vbr"}};
            if (a.constant_quality) opts.emplace_back("cq", q);
            break;
        case EncoderFamily::Amf:
            opts = {{"rc", "vbr_peak"}, {"quality", fast ? "quality" : "balanced"}};
            break;
        case EncoderFamily::QuickSync:
            opts = {{"preset", "veryfast"}};
            break;
        case EncoderFamily::VideoToolbox:
            opts = {{"allow_sw", "1"}};
            break;
        case EncoderFamily::Unknown:
            break;
    }
}

}  // namespace

VideoEncoderOptions video_encoder_options(std::string_view name, const EncoderSetup& setup,
                                          const Attempt& attempt) {
    VideoEncoderOptions o;
    const EncoderFamily family = encoder_family(name);
    o.gop_size = static_cast<int>(5 * setup.fps);
    // Media Foundation encoders get no B-frames, whatever the attempt asks.
    o.max_b_frames = name.ends_with("_mf") ? 0 : static_cast<int>(attempt.b_frames);
    set_rate_control(o, family, name, setup, attempt);
    set_private_options(o, family, name, setup, attempt);
    return o;
}

}  // namespace recorder_encoder
