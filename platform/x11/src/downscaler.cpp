// Bilinear downscale of BGRX pictures in plain loops: libswscale's packed-RGB path goes through
// YUV and costs 25 to 50 ms for 1440p to 1080p here, this one a fraction of it. Each source
// row is scaled across once into a two-row cache, then each target row blends two of them.
#include "platform/x11/downscaler.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>

namespace platform::x11 {

namespace {

using Pixels4 = std::uint32_t __attribute__((vector_size(16)));

// Blends two BGRX pixels (or four at once), `weight` of 256 going to `b`: B and R in the
// even bytes, G and X in the odd ones, each product fitting its 16 bits.
template <class P, class W>
P lerp(P a, P b, W weight) {
    const W keep = 256 - weight;
    P even =
        (((a & 0x00FF00FFu) * keep + (b & 0x00FF00FFu) * weight + 0x00800080u) >> 8) & 0x00FF00FFu;
    P odd = (((a >> 8) & 0x00FF00FFu) * keep + ((b >> 8) & 0x00FF00FFu) * weight + 0x00800080u) &
            0xFF00FF00u;
    return even | odd;
}

std::uint32_t pixel_at(const std::uint8_t* row, std::uint32_t index) {
    std::uint32_t v;
    std::memcpy(&v, row + std::size_t{index} * 4, 4);
    return v;
}

// Pixel centres aligned: target i samples source (i + 0.5) * source / target - 0.5.
std::vector<Downscaler::Tap> make_taps(std::uint32_t source, std::uint32_t target) {
    std::vector<Downscaler::Tap> taps(target);
    for (std::uint32_t i = 0; i < target; ++i) {
        std::int64_t pos = ((2 * std::int64_t{i} + 1) * source - target) * 256 / (2 * target);
        pos = std::max<std::int64_t>(pos, 0);
        auto index = static_cast<std::uint32_t>(pos >> 8);
        auto weight = static_cast<std::uint32_t>(pos & 255);
        if (index + 1 >= source) {
            index = source - 1;
            weight = 0;
        }
        taps[i] = {index, index + (weight != 0), weight};
    }
    return taps;
}

std::size_t band_count() {
    unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(cores / 2, 1u, 4u);
}

}  // namespace

// AVX2, where present, has the 32-bit multiplies the lerp needs; SSE2 emulates them.
__attribute__((target_clones("avx2", "default"))) void Downscaler::scale_row(
    const std::uint8_t* source, std::uint32_t* out) const {
    const std::size_t n = across_.size();
    std::size_t x = 0;
    for (; x + 4 <= n; x += 4) {  // four pixels through the vector lerp
        const Tap* t = &across_[x];
        Pixels4 a = {pixel_at(source, t[0].index), pixel_at(source, t[1].index),
                     pixel_at(source, t[2].index), pixel_at(source, t[3].index)};
        Pixels4 b = {pixel_at(source, t[0].next), pixel_at(source, t[1].next),
                     pixel_at(source, t[2].next), pixel_at(source, t[3].next)};
        Pixels4 w = {t[0].weight, t[1].weight, t[2].weight, t[3].weight};
        Pixels4 v = lerp(a, b, w);
        std::memcpy(out + x, &v, 16);
    }
    for (; x < n; ++x) {
        const Tap t = across_[x];
        out[x] = lerp(pixel_at(source, t.index), pixel_at(source, t.next), t.weight);
    }
}

void Downscaler::scale_band(const ImageView& source, std::uint8_t* dest, std::uint64_t dest_stride,
                            std::uint32_t first, std::uint32_t end, RowCache& cache) const {
    const std::size_t width = across_.size();
    std::int64_t cached[2] = {-1, -1};  // source row held by cache.rows[0] and [1]
    for (std::uint32_t y = first; y < end; ++y) {
        const Tap t = down_[y];
        if (cached[0] != t.index) {
            if (cached[1] == t.index) {
                std::swap(cache.rows[0], cache.rows[1]);
                std::swap(cached[0], cached[1]);
            } else {
                scale_row(source.data + source.stride * t.index, cache.rows[0].data());
                cached[0] = t.index;
            }
        }
        if (cached[1] != t.next) {
            scale_row(source.data + source.stride * t.next, cache.rows[1].data());
            cached[1] = t.next;
        }
        const std::uint32_t* a = cache.rows[0].data();
        const std::uint32_t* b = cache.rows[1].data();
        std::uint8_t* out = dest + dest_stride * y;
        std::size_t x = 0;
        for (; x + 4 <= width; x += 4) {
            Pixels4 pa, pb;
            std::memcpy(&pa, a + x, 16);
            std::memcpy(&pb, b + x, 16);
            Pixels4 v = lerp(pa, pb, t.weight) | 0xFF000000u;
            std::memcpy(out + x * 4, &v, 16);
        }
        for (; x < width; ++x) {
            std::uint32_t v = lerp(a[x], b[x], t.weight) | 0xFF000000u;
            std::memcpy(out + x * 4, &v, 4);
        }
    }
}

recorder_support::Status<std::string> Downscaler::scale(
    const ImageView& source, std::uint32_t crop_width, std::uint32_t crop_height,
    std::uint8_t* dest, std::uint64_t dest_stride, std::uint32_t target_width,
    std::uint32_t target_height) {
    if (crop_width > source.width || crop_height > source.height || crop_width == 0 ||
        crop_height == 0 || target_width == 0 || target_height == 0) {
        return recorder_support::err(std::string("tailles de réduction invalides"));
    }
    const std::uint32_t wanted[4] = {crop_width, crop_height, target_width, target_height};
    if (!std::equal(wanted, wanted + 4, sizes_)) {
        across_ = make_taps(crop_width, target_width);
        down_ = make_taps(crop_height, target_height);
        caches_.resize(band_count());
        for (auto& c : caches_) {
            c.rows[0].assign(target_width, 0);
            c.rows[1].assign(target_width, 0);
        }
        std::copy(wanted, wanted + 4, sizes_);
    }
    // Horizontal bands of the target on a few threads, the last one on this thread.
    const auto bands = static_cast<std::uint32_t>(caches_.size());
    std::vector<std::jthread> helpers;
    helpers.reserve(bands - 1);
    for (std::uint32_t k = 0; k < bands; ++k) {
        const std::uint32_t first = target_height * k / bands;
        const std::uint32_t end = target_height * (k + 1) / bands;
        if (k + 1 < bands) {
            helpers.emplace_back([=, this, &source] {
                scale_band(source, dest, dest_stride, first, end, caches_[k]);
            });
        } else {
            scale_band(source, dest, dest_stride, first, end, caches_[k]);
        }
    }
    return recorder_support::ok_unit();
}

}  // namespace platform::x11
