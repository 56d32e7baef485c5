// The opaque copy of a picture, and the in-memory picture source.
#include "recorder_capture/memory_image.h"

#include <cstring>
#include <vector>

namespace recorder_capture {

void copy_opaque(std::uint8_t* dest, const std::uint8_t* src, std::size_t len) {
    // Four pixels at a time through a vector type: the compiler does not vectorise at -O2.
    using Pixels4 = std::uint32_t __attribute__((vector_size(16)));
    const Pixels4 alpha = {0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u};
    std::size_t i = 0;
    for (; i + 16 <= len; i += 16) {
        Pixels4 v;
        std::memcpy(&v, src + i, 16);
        v |= alpha;
        std::memcpy(dest + i, &v, 16);
    }
    for (; i + 4 <= len; i += 4) {
        std::uint32_t v;
        std::memcpy(&v, src + i, 4);
        v |= 0xFF000000u;
        std::memcpy(dest + i, &v, 4);
    }
}

recorder_support::Result<recorder_support::SharedView, std::string> MemoryImage::share() {
    const std::size_t len =
        view_.height == 0 ? 0 : std::size_t{view_.width} * 4 + view_.stride * (view_.height - 1);
    auto copy = std::make_shared<const std::vector<std::uint8_t>>(view_.data, view_.data + len);
    return recorder_support::SharedView{
        recorder_support::ImageView{copy->data(), view_.stride, view_.width, view_.height},
        std::move(copy)};
}

}  // namespace recorder_capture
