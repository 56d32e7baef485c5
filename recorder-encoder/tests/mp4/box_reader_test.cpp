// The one box reader: each length checked against the room its container leaves, 64-bit and
// to-the-end sizes included, and walks that stop at the first box that is not whole.
#include "mp4/box_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using namespace recorder_encoder;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the low `width` bytes of the value, most significant first, as MP4 stores numbers: put(b,
// 24, 4) appends 0, 0, 0, 24.
void put(Bytes& b, std::uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A header saying `size` (1 for a 64-bit `large` one), then `fill` bytes.
Bytes box(const char (&type)[5], std::uint32_t size, std::size_t fill = 0,
          std::optional<std::uint64_t> large = std::nullopt) {
    // The size written is never derived from the bytes that follow, so a case can declare a length
    // its content does not have. The real length is 8 bytes, or 16 with `large`, plus `fill`.
    Bytes b;
    put(b, size, 4);
    put(b, fourcc(type), 4);
    if (large) put(b, *large, 8);
    b.resize(b.size() + fill, 0);
    return b;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

TEST(BoxReader, EachHeaderIsCheckedAgainstItsRoom) {
    struct Case {
        const char* what;
        Bytes bytes;
        // What the container has left, which is separate from the bytes in hand: the first case
        // holds 24 bytes in a room of 100.
        std::uint64_t room;
        BoxFit fit;
        std::uint64_t size;
        std::uint64_t header;
    };
    // The boundaries sit side by side: 24 in a room of 24 is whole, 25 is past it. A size of 0
    // takes the whole room, here 70. With a 64-bit size the header is 16 bytes, so 12 is invalid
    // although it would cover a short header. 0xfffffffffffffff0 is 2^64 - 16: added to an offset
    // of 16 it gives 0, so an end computed by plain addition would look as if it fitted.
    const std::vector<Case> cases = {
        {"a 32-bit size", box("free", 24, 16), 100, BoxFit::Whole, 24, 8},
        {"a 64-bit size", box("mdat", 1, 8, 32), 100, BoxFit::Whole, 32, 16},
        {"a size to the end", box("mdat", 0, 8), 70, BoxFit::Whole, 70, 8},
        {"exactly the room", box("free", 24, 16), 24, BoxFit::Whole, 24, 8},
        {"one byte past the room", box("free", 25, 16), 24, BoxFit::PastRoom, 25, 8},
        {"a 64-bit size that would wrap", box("skip", 1, 0, 0xfffffffffffffff0), 64,
         BoxFit::PastRoom, 0xfffffffffffffff0, 16},
        {"the largest 64-bit size", box("skip", 1, 0, UINT64_MAX), UINT64_MAX - 5, BoxFit::PastRoom,
         UINT64_MAX, 16},
        {"a size below its header", box("free", 7), 100, BoxFit::Invalid, 7, 8},
        {"a 64-bit size below its header", box("free", 1, 0, 12), 100, BoxFit::Invalid, 12, 16},
        {"seven bytes in hand", Bytes(7, 0), 100, BoxFit::TornHeader, 0, 0},
        {"a room of seven bytes", box("free", 8), 7, BoxFit::TornHeader, 0, 0},
        {"a 64-bit size cut short", Bytes{0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 0}, 100,
         BoxFit::TornHeader, 0, 0},
    };
    for (const auto& c : cases) {
        const auto read = read_box_header(c.bytes, c.room);
        EXPECT_EQ(read.fit, c.fit) << c.what;
        // The other two outcomes give no usable box, so the size and header in their rows are not
        // compared.
        if (c.fit == BoxFit::Whole || c.fit == BoxFit::PastRoom) {
            EXPECT_EQ(read.box.size, c.size) << c.what;
            EXPECT_EQ(read.box.header, c.header) << c.what;
        }
    }
    // The size alone, 70, could equally have been declared; the flag keeps the difference.
    EXPECT_TRUE(read_box_header(box("mdat", 0, 8), 70).box.to_end);
    EXPECT_EQ(read_box_header(box("mdat", 0, 8), 70).box.type, fourcc("mdat"));
}

TEST(BoxReader, AWalkGivesTheBoxesInsideItsRangeOrNothing) {
    // free(16) then a 64-bit size that would take the walk back 16 bytes for ever.
    const Bytes endless = join({box("free", 16, 8), box("skip", 1, 0, 0xfffffffffffffff0)});
    // The free box before the bad one is whole, yet it is not returned either: a box that does not
    // fit voids the entire walk.
    EXPECT_FALSE(boxes_in(endless, 0, endless.size()));

    // 20 bytes, then 16 whose size of 0 means up to the end: 36 in all.
    const Bytes two = join({box("mvhd", 20, 12), box("trak", 0, 8)});
    auto walked = boxes_in(two, 0, two.size());
    ASSERT_TRUE(walked);
    ASSERT_EQ(walked->size(), 2u);
    EXPECT_EQ((*walked)[0].type, fourcc("mvhd"));
    // Payload, start and end are offsets into the buffer, not lengths.
    EXPECT_EQ((*walked)[0].payload, 8u);
    EXPECT_EQ((*walked)[1].start, 20u);
    EXPECT_EQ((*walked)[1].end, two.size()) << "to the end of the container";
    ASSERT_NE(first_of(*walked, fourcc("trak")), nullptr);
    EXPECT_EQ(first_of(*walked, fourcc("edts")), nullptr);

    // Only the range counts: a box running past it is not whole, whatever follows.
    EXPECT_FALSE(boxes_in(two, 0, 19));
    EXPECT_FALSE(boxes_in(two, 0, two.size() + 1)) << "a range past the bytes";
    // A range that ends before it starts is refused; its unsigned length would wrap to a huge
    // room.
    EXPECT_FALSE(boxes_in(two, 21, 20));
    auto with_slack = join({two, Bytes(7, 0)});
    // The range leaves trak 8 bytes, just its header, and its open size shrinks to fit.
    ASSERT_TRUE(boxes_in(with_slack, 0, 20 + 8));
    // Ending the range exactly where mvhd ends leaves trak out without failing the walk.
    EXPECT_EQ(boxes_in(with_slack, 0, 20)->size(), 1u);
    EXPECT_EQ(boxes_in(join({box("mvhd", 20, 12), Bytes(7, 0)}), 0, 27)->size(), 1u)
        << "fewer than 8 bytes left hold no box";
}
