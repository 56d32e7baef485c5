// The encoded picture size, fixed by the first picture and the configured ceiling.
#pragma once

#include <cstdint>

#include "recorder_capture/target_size.h"

namespace recorder_encoder {

using recorder_capture::PictureSize;

// The capture's own rule (recorder_capture::target_size), so that the encoder never scales
// again what the capture already fitted. Only a picture with a zero side differs: it has no
// pixels to encode and gives 0 x 0, which the encoder refuses as invalid dimensions, where
// the capture delivers 2 x 2 pictures for a source that has no size yet.
PictureSize encoded_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_width,
                         std::uint32_t max_height);

}  // namespace recorder_encoder
