// Opening candidate video encoders and probing which ones this build has.
#include "video_encoder.h"

#include <fmt/format.h>

#include <thread>

#include "recorder_encoder/encoder.h"
#include "recorder_encoder/error.h"
#include "recorder_encoder/ffmpeg_log.h"
#include "recorder_support/log.h"
#include "recorder_support/result.h"

namespace recorder_encoder {
namespace {

namespace log = recorder_support::log;
// Turns a candidate encoder name into an opened codec context. open_video_encoder looks the name
// up, then runs try_attempt for the entries of kAttempts in order and returns the first that
// opens. try_attempt picks a pixel format, fills a context from video_encoder_options and opens
// it. Failure texts gather in the caller's setup, which can carry them from one candidate to the
// next. probe_video_encoders only asks which names the build knows and opens none.
constexpr const char* kTarget = "recorder_encoder::video";

recorder_support::Result<AVPixelFormat, EncoderError> choose_pixel_format(const AVCodec* codec,
                                                                          const std::string& name) {
    // A null list means the codec declares no formats; YUV420P is then assumed and avcodec_open2
    // has the last word.
    if (!codec->pix_fmts) return AV_PIX_FMT_YUV420P;
    bool nv12 = false;
    for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f) {
        if (*f == AV_PIX_FMT_YUV420P) return AV_PIX_FMT_YUV420P;
        // NV12 is only remembered, since YUV420P may come later in the list and is preferred.
        if (*f == AV_PIX_FMT_NV12) nv12 = true;
    }
    if (nv12) return AV_PIX_FMT_NV12;
    return recorder_support::err(
        EncoderError{EncoderError::NoVideoEncoder{name + " : ni YUV420P ni NV12"}});
}

recorder_support::Result<OpenedVideoEncoder, EncoderError> try_attempt(const AVCodec* codec,
                                                                       const std::string& name,
                                                                       const EncoderSetup& setup,
                                                                       const Attempt& attempt) {
    auto format = choose_pixel_format(codec, name);
    if (!format) return recorder_support::err(std::move(format).error());

    // A new context for each attempt, so that no setting of a failed one carries over.
    CodecContextPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx) return recorder_support::err(EncoderError::ffmpeg(AVERROR(ENOMEM)));
    const VideoEncoderOptions o = video_encoder_options(name, setup, attempt);
    const int fps = static_cast<int>(setup.fps);
    ctx->width = static_cast<int>(setup.width);
    ctx->height = static_cast<int>(setup.height);
    ctx->pix_fmt = *format;
    // One tick per frame, so a timestamp is a frame index: at 60 fps, index 120 is second 2.
    ctx->time_base = AVRational{1, fps};
    ctx->framerate = AVRational{fps, 1};
    ctx->gop_size = o.gop_size;
    ctx->max_b_frames = o.max_b_frames;
    ctx->bit_rate = o.bit_rate;
    if (o.max_rate) ctx->rc_max_rate = *o.max_rate;
    if (o.global_quality) ctx->global_quality = *o.global_quality;
    // Must be set before the open: the encoder then puts its parameter sets in extradata, where
    // the MP4 header takes them from.
    if (setup.global_header) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (encoder_family(name) == EncoderFamily::X264)
        ctx->thread_count = x264_threads(std::thread::hardware_concurrency());

    Dictionary options;
    for (const auto& [key, value] : o.private_options) options.set(key.c_str(), value.c_str());
    int rc = avcodec_open2(ctx.get(), codec, options.out());
    if (rc < 0) return recorder_support::err(EncoderError::ffmpeg(rc));
    return OpenedVideoEncoder{name, codec, std::move(ctx), *format};
}

}  // namespace

std::optional<OpenedVideoEncoder> open_video_encoder(const std::string& name, EncoderSetup& setup) {
    const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
    if (!codec) return std::nullopt;
    // A hardware encoder that does not open here is what the probing expects on most
    // machines; the software one failing is a fault and keeps FFmpeg's words as they are.
    std::optional<ExpectedFfmpegMisses> quiet;
    // Lives until the function returns, so it covers all the attempts on this name.
    if (encoder_family(name) != EncoderFamily::X264) quiet.emplace();
    for (const Attempt& attempt : kAttempts) {
        auto opened = try_attempt(codec, name, setup, attempt);
        if (opened) {
            log::info(kTarget, "encodeur vidéo ouvert",
                      {{"encoder", name}, {"attempt", debug_text(attempt)}});
            return std::move(opened).value();
        }
        const std::string text = opened.error().message();
        log::info(kTarget, "encodeur indisponible : " + text,
                  {{"encoder", name}, {"attempt", debug_text(attempt)}});
        setup.failures.push_back(fmt::format("{} ({})", name, text));
    }
    return std::nullopt;
}

std::vector<std::string> probe_video_encoders() {
    init_ffmpeg();
    std::vector<std::string> present;
    // The Hevc list also ends with the H.264 names, so one call covers both codecs.
    for (const auto& name : candidate_names(recording_config::VideoCodec::Hevc))
        if (avcodec_find_encoder_by_name(name.c_str())) present.push_back(name);
    return present;
}

}  // namespace recorder_encoder
