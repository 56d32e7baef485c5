// The encoded picture size, fixed by the first picture and the configured ceiling.
#pragma once

#include <cstdint>

namespace recorder_encoder {

struct PictureSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PictureSize&) const = default;
};

// Scales w x h down (never up) to fit max_width x max_height, keeps the aspect ratio,
// rounds to the nearest even size of at least 2. A zero side gives 0 x 0.
PictureSize encoded_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_width,
                         std::uint32_t max_height);

}  // namespace recorder_encoder
