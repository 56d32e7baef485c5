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

}  // namespace recorder_capture
