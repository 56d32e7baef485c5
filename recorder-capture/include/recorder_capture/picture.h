// A picture as a capture backend delivers it, before pacing turns it into a VideoFrame.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "recorder_capture/records.h"

namespace recorder_capture {

struct Picture {
    SharedPixels data;
    std::uint64_t stride = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelFormat format = PixelFormat::Bgra;
};

// An all-zero Bgra picture (stride = width * 4), for a window shown minimised.
Picture black_picture(std::uint32_t width, std::uint32_t height);

// Whether two pictures of `height` rows of `stride` bytes, `len` bytes each (the last row may
// be short), hold the same bytes. Sparse rows first: most changes show there at once.
bool same_rows(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t height,
               std::uint64_t stride, std::size_t len);

// Whether `p` has this size and layout and exactly these pixels.
bool shows_same(const Picture& p, const Picture& q);

}  // namespace recorder_capture
