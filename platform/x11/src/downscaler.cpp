// libswscale behind the downscale: fast bilinear (full bilinear costs twice as much for no
// visible gain at these ratios), sliced over a few threads, one context per size pair.
#include "platform/x11/downscaler.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <thread>

namespace platform::x11 {

namespace {

struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

void no_free(void*, std::uint8_t*) {}

// An AVFrame over memory we own; swscale wants a buffer reference on each side.
FramePtr wrap(const std::uint8_t* data, std::uint64_t stride, std::uint32_t width,
              std::uint32_t height, AVPixelFormat format) {
    FramePtr frame(av_frame_alloc());
    if (!frame) return nullptr;
    auto* bytes = const_cast<std::uint8_t*>(data);  // swscale only reads the source
    frame->buf[0] = av_buffer_create(bytes, stride * height, no_free, nullptr, 0);
    if (!frame->buf[0]) return nullptr;
    frame->data[0] = bytes;
    frame->linesize[0] = static_cast<int>(stride);
    frame->width = static_cast<int>(width);
    frame->height = static_cast<int>(height);
    frame->format = format;
    return frame;
}

int slice_threads() {
    unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores / 2, 1u, 4u));
}

}  // namespace

Downscaler::~Downscaler() {
    sws_freeContext(context_);
}

bool Downscaler::make_context(std::uint32_t crop_width, std::uint32_t crop_height,
                              std::uint32_t target_width, std::uint32_t target_height) {
    const std::uint32_t wanted[4] = {crop_width, crop_height, target_width, target_height};
    if (context_ != nullptr && std::equal(wanted, wanted + 4, sizes_)) return true;
    sws_freeContext(context_);
    context_ = sws_alloc_context();
    if (context_ == nullptr) return false;
    // BGR0 in, BGRA out: swscale fills the alpha the grab left undefined.
    av_opt_set_int(context_, "srcw", crop_width, 0);
    av_opt_set_int(context_, "srch", crop_height, 0);
    av_opt_set_int(context_, "src_format", AV_PIX_FMT_BGR0, 0);
    av_opt_set_int(context_, "dstw", target_width, 0);
    av_opt_set_int(context_, "dsth", target_height, 0);
    av_opt_set_int(context_, "dst_format", AV_PIX_FMT_BGRA, 0);
    av_opt_set_int(context_, "sws_flags", SWS_FAST_BILINEAR, 0);
    av_opt_set_int(context_, "threads", slice_threads(), 0);
    if (sws_init_context(context_, nullptr, nullptr) < 0) {
        sws_freeContext(context_);
        context_ = nullptr;
        return false;
    }
    std::copy(wanted, wanted + 4, sizes_);
    return true;
}

recorder_support::Status<std::string> Downscaler::scale(
    const ImageView& source, std::uint32_t crop_width, std::uint32_t crop_height,
    std::uint8_t* dest, std::uint64_t dest_stride, std::uint32_t target_width,
    std::uint32_t target_height) {
    if (crop_width > source.width || crop_height > source.height || crop_width == 0 ||
        crop_height == 0 || target_width == 0 || target_height == 0) {
        return recorder_support::err(std::string("tailles de réduction invalides"));
    }
    if (!make_context(crop_width, crop_height, target_width, target_height)) {
        return recorder_support::err(fmt::format("contexte swscale {}x{} vers {}x{} impossible",
                                                 crop_width, crop_height, target_width,
                                                 target_height));
    }
    auto in = wrap(source.data, source.stride, crop_width, crop_height, AV_PIX_FMT_BGR0);
    auto out = wrap(dest, dest_stride, target_width, target_height, AV_PIX_FMT_BGRA);
    if (!in || !out) return recorder_support::err(std::string("mémoire insuffisante"));
    int done = sws_scale_frame(context_, out.get(), in.get());
    if (done < 0) {
        char text[128] = {};
        av_strerror(done, text, sizeof text);
        return recorder_support::err(fmt::format("sws_scale_frame : {}", text));
    }
    return recorder_support::ok_unit();
}

}  // namespace platform::x11
