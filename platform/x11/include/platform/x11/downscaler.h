// Bilinear downscaling of BGRX pictures into BGRA, the stand-in for the GPU video processor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/x11/image_view.h"
#include "recorder_support/result.h"

namespace platform::x11 {

class Downscaler {
  public:
    // Scales the top-left crop_width x crop_height of `source` into `target_width` x
    // `target_height` BGRA pixels at `dest` (rows of `dest_stride` bytes), alpha set to 255.
    // Bands of rows run on a few threads; the sampling tables are kept while the sizes stay
    // the same.
    recorder_support::Status<std::string> scale(const ImageView& source, std::uint32_t crop_width,
                                                std::uint32_t crop_height, std::uint8_t* dest,
                                                std::uint64_t dest_stride,
                                                std::uint32_t target_width,
                                                std::uint32_t target_height);

    // A target position's two source neighbours (the same one at the edge), the second
    // weighing weight / 256.
    struct Tap {
        std::uint32_t index = 0;
        std::uint32_t next = 0;
        std::uint32_t weight = 0;
    };

  private:
    struct RowCache {
        std::vector<std::uint32_t> rows[2];  // source rows scaled across
    };
    void scale_row(const std::uint8_t* source, std::uint32_t* out) const;
    void scale_band(const ImageView& source, std::uint8_t* dest, std::uint64_t dest_stride,
                    std::uint32_t first, std::uint32_t end, RowCache& cache) const;

    std::uint32_t sizes_[4] = {0, 0, 0, 0};  // crop and target sizes of the tables
    std::vector<Tap> across_;                // per target column
    std::vector<Tap> down_;                  // per target row
    std::vector<RowCache> caches_;           // one per band, each band on its own thread
};

}  // namespace platform::x11
