// MP4 box headers, read and checked against their container.
#include "mp4/box_reader.h"

namespace recorder_encoder {

// Splits bytes in memory into MP4 boxes. read_box_header decodes one header and judges its size
// against the room left; boxes_in repeats that, each box starting where the previous one ended,
// and first_of searches the resulting list. big_endian checks no bounds: its callers make sure
// that `width` bytes are there.
std::uint64_t big_endian(std::span<const std::uint8_t> bytes, int width) {
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i) value = value << 8 | bytes[static_cast<std::size_t>(i)];
    return value;
}

BoxRead read_box_header(std::span<const std::uint8_t> bytes, std::uint64_t room) {
    // Starts as TornHeader, which the early returns below rely on.
    BoxRead read;
    // Every comparison is against what is left, never a sum that could wrap.
    if (bytes.size() < 8 || room < 8) return read;
    BoxHeader& box = read.box;
    box.type = static_cast<std::uint32_t>(big_endian(bytes.subspan(4), 4));
    box.header = 8;
    box.size = big_endian(bytes, 4);
    if (box.size == 1) {
        // A size of 1 means that the real one follows in the next 8 bytes.
        if (bytes.size() < 16 || room < 16) return read;
        box.header = 16;
        box.size = big_endian(bytes.subspan(8), 8);
    } else if (box.size == 0) {
        box.size = room;
        box.to_end = true;
    }
    // Such a size, say 5, would put the next box inside this one's header.
    if (box.size < box.header)
        read.fit = BoxFit::Invalid;
    else if (box.size > room)
        read.fit = BoxFit::PastRoom;
    else
        read.fit = BoxFit::Whole;
    return read;
}

std::optional<std::vector<Box>> boxes_in(std::span<const std::uint8_t> bytes, std::uint64_t from,
                                         std::uint64_t to) {
    if (to > bytes.size() || from > to) return std::nullopt;
    std::vector<Box> out;
    // With 20 bytes and a first box of 16, the 4 left over end the walk without an error.
    while (to - from >= 8) {
        const auto read = read_box_header(bytes.subspan(from, to - from), to - from);
        if (read.fit != BoxFit::Whole) return std::nullopt;
        out.push_back({read.box.type, from, from + read.box.header, from + read.box.size});
        from += read.box.size;  // at most `to`: the size fits in the room
    }
    return out;
}

const Box* first_of(const std::vector<Box>& boxes, std::uint32_t type) {
    // The result points into `boxes` and is valid only as long as that vector is unchanged.
    for (const auto& b : boxes)
        if (b.type == type) return &b;
    return nullptr;
}

}  // namespace recorder_encoder
