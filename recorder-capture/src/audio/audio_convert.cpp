// Per-format sample conversion, one pass over the packet.
#include "recorder_capture/audio_convert.h"

#include <cstdint>
#include <cstring>

namespace recorder_capture {

using platform::pulse::SampleFormat;

namespace {

// Packets need not be aligned for the sample type: load through memcpy.
template <class T>
T load(const std::byte* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Appends after what `out` already holds. `count` is in samples, not bytes, and the destination
// pointer is taken after the resize because that may move the storage.
template <class T, class F>
void convert(const std::byte* data, std::size_t count, std::vector<float>& out, F to_float) {
    std::size_t start = out.size();
    out.resize(start + count);
    float* dst = out.data() + start;
    for (std::size_t i = 0; i < count; ++i) dst[i] = to_float(load<T>(data + i * sizeof(T)));
}

}  // namespace

// Must list the same formats as the switch in append_converted, which adds nothing for others.
// open_device_stream asks this before it builds a stream.
bool is_accepted_format(SampleFormat format) {
    switch (format) {
        case SampleFormat::I8:
        case SampleFormat::I16:
        case SampleFormat::I32:
        case SampleFormat::U8:
        case SampleFormat::U16:
        case SampleFormat::F32:
            return true;
        default:
            return false;
    }
}

// Scales integers by their negative full scale, so the lowest value gives exactly -1 and the
// highest stays just below 1 for 8 and 16 bits: an I8 of -128 becomes -1.0 and 127 becomes
// 0.9921875. Bytes that don't fill a last sample are ignored.
void append_converted(SampleFormat format, const std::byte* data, std::size_t bytes,
                      std::vector<float>& out) {
    constexpr float k2m7 = 1.0f / 128.0f;
    constexpr float k2m15 = 1.0f / 32768.0f;
    constexpr float k2m31 = 1.0f / 2147483648.0f;
    switch (format) {
        case SampleFormat::I8:
            convert<std::int8_t>(data, bytes, out, [](std::int8_t x) { return float(x) * k2m7; });
            break;
        case SampleFormat::U8:
            // Unsigned samples have their silence at mid-scale, so it is subtracted first, in int
            // to allow negative results: 128 gives 0 and 0 gives -1.
            convert<std::uint8_t>(data, bytes, out,
                                  [](std::uint8_t x) { return float(int(x) - 128) * k2m7; });
            break;
        case SampleFormat::I16:
            convert<std::int16_t>(data, bytes / 2, out,
                                  [](std::int16_t x) { return float(x) * k2m15; });
            break;
        case SampleFormat::U16:
            convert<std::uint16_t>(data, bytes / 2, out,
                                   [](std::uint16_t x) { return float(int(x) - 32768) * k2m15; });
            break;
        case SampleFormat::I32:
            // A float holds 24 significant bits, so the largest values round up: 2147483647
            // becomes exactly 1.0.
            convert<std::int32_t>(data, bytes / 4, out,
                                  [](std::int32_t x) { return static_cast<float>(x) * k2m31; });
            break;
        case SampleFormat::F32:
            // Float samples pass unchanged, including NaN and values outside [-1, 1]; the mix
            // clamps them later.
            convert<float>(data, bytes / 4, out, [](float x) { return x; });
            break;
        default:
            break;
    }
}

}  // namespace recorder_capture
