// Pictures made by the capture itself.
#include "recorder_capture/picture.h"

namespace recorder_capture {

Picture black_picture(std::uint32_t width, std::uint32_t height) {
    std::uint64_t stride = std::uint64_t{width} * 4;
    auto data = make_pixels(std::vector<std::uint8_t>(stride * height, 0));
    return Picture{std::move(data), stride, width, height, PixelFormat::Bgra};
}

}  // namespace recorder_capture
