// A read-only view of 32-bit pixels in CPU memory: where a grab left them.
#pragma once

#include <cstdint>

namespace platform::x11 {

struct ImageView {
    const std::uint8_t* data = nullptr;
    std::uint64_t stride = 0;  // bytes from one row to the next
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

}  // namespace platform::x11
