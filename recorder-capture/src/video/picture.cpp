// Pictures made by the capture itself.
#include "recorder_capture/picture.h"

#include <cstring>

namespace recorder_capture {

// Makes an all-black picture for a capture that has no pixels to show yet, and compares pictures
// by content so that repeats can be recognised.
Picture black_picture(std::uint32_t width, std::uint32_t height) {
    std::uint64_t stride = std::uint64_t{width} * 4;
    auto data = make_pixels(std::vector<std::uint8_t>(stride * height, 0));
    return Picture{std::move(data), stride, width, height, PixelFormat::Bgra};
}

bool same_rows(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t height,
               std::uint64_t stride, std::size_t len) {
    if (height == 0 || len < stride * (height - 1)) return false;
    // The last row may end without padding: with a stride of 512, 3 rows and len 1424, row is 400,
    // and only those 400 bytes of each row are compared.
    const std::size_t row = len - stride * (height - 1);
    constexpr std::uint32_t kSampledRowStep = 32;
    // The pass over every 32nd row can find a difference early; only the full pass proves
    // equality.
    for (std::uint32_t step : {kSampledRowStep, 1u}) {
        for (std::uint32_t y = 0; y < height; y += step) {
            if (std::memcmp(a + stride * y, b + stride * y, row) != 0) return false;
        }
    }
    return true;
}

bool shows_same(const Picture& p, const Picture& q) {
    return p.data && q.data && p.width == q.width && p.height == q.height && p.stride == q.stride &&
           p.format == q.format && p.data->size() == q.data->size() &&
           same_rows(p.data->data(), q.data->data(), p.height, p.stride, p.data->size());
}

}  // namespace recorder_capture
