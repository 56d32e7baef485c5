// The size pictures are delivered at: the source's size scaled down to fit the bounds,
// never up, each side even and at least 2 (what the encoder needs).
#pragma once

#include <cstdint>

namespace recorder_capture {

struct PictureSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PictureSize&) const = default;
};

PictureSize target_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_width,
                        std::uint32_t max_height);

}  // namespace recorder_capture
