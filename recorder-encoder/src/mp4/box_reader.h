// The one reader of MP4 box headers: each box's length is checked against the room that
// what holds it leaves (the file, or the enclosing box), 64-bit sizes and sizes "to the end"
// included, so that no walk can run past its container or go round for ever.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace recorder_encoder {

constexpr std::uint32_t fourcc(const char (&t)[5]) {
    return std::uint32_t(std::uint8_t(t[0])) << 24 | std::uint32_t(std::uint8_t(t[1])) << 16 |
           std::uint32_t(std::uint8_t(t[2])) << 8 | std::uint32_t(std::uint8_t(t[3]));
}

// Big-endian unsigned number of `width` bytes (at most 8).
std::uint64_t big_endian(std::span<const std::uint8_t> bytes, int width);

struct BoxHeader {
    std::uint32_t type = 0;
    std::uint64_t header = 0;  // 8, or 16 with a 64-bit size
    std::uint64_t size = 0;    // of the whole box; for a box "to the end", all the room
    bool to_end = false;       // its size said 0: it takes what is left of its container
};

enum class BoxFit {
    Whole,       // it lies within the room
    TornHeader,  // fewer bytes than its header needs, in hand or in the room
    PastRoom,    // a whole header, but the box runs past the room
    Invalid,     // a size below its own header's
};

struct BoxRead {
    BoxFit fit = BoxFit::TornHeader;
    BoxHeader box;  // meaningful for Whole and PastRoom
};

// Reads the header at the start of `bytes` (what is in hand from the box's start on) of a
// box given `room` bytes, from its start to the end of what holds it.
BoxRead read_box_header(std::span<const std::uint8_t> bytes, std::uint64_t room);

struct Box {
    std::uint32_t type;
    std::uint64_t start;    // of the box, from the start of the bytes
    std::uint64_t payload;  // where its content begins
    std::uint64_t end;      // one past its last byte
};

// The boxes that fill bytes[from, to), in order; nothing when one of them is not whole or
// the range is not within `bytes`. Fewer than 8 bytes left at the end hold no box.
std::optional<std::vector<Box>> boxes_in(std::span<const std::uint8_t> bytes, std::uint64_t from,
                                         std::uint64_t to);

// The first box of `type` among `boxes`.
const Box* first_of(const std::vector<Box>& boxes, std::uint32_t type);

}  // namespace recorder_encoder
