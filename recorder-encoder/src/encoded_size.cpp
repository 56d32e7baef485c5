// The encoded size: the capture's fitting rule, save for a picture with a zero side.
#include "recorder_encoder/encoded_size.h"

namespace recorder_encoder {

PictureSize encoded_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_width,
                         std::uint32_t max_height) {
    if (width == 0 || height == 0) return {0, 0};
    return recorder_capture::target_size(width, height, max_width, max_height);
}

}  // namespace recorder_encoder
