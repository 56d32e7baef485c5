// What is left of a file whose last write stopped part-way: whole boxes, and a media box torn
// after its header, never a torn fragment header or one whose media is missing.
#include "mp4/whole_boxes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "encoder_test_kit.h"

using namespace encoder_test;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A box of `total` bytes whose header says `declared` (a torn box says more than it holds).
Bytes box(const std::string& type, std::size_t total, std::uint64_t declared = 0) {
    // Zero stands for a whole box, whose header states just what it holds: box("moof", 100) says
    // 100, while box("mdat", 40, 400) says 400 over 40 bytes.
    if (declared == 0) declared = total;
    Bytes b(total, 0xAB);
    // The length goes first, high byte first, then the four letters of the type; 400 is written 00
    // 00 01 90. The type needs at least four characters, as they are read by index.
    const std::uint8_t header[8] = {
        static_cast<std::uint8_t>(declared >> 24), static_cast<std::uint8_t>(declared >> 16),
        static_cast<std::uint8_t>(declared >> 8),  static_cast<std::uint8_t>(declared),
        static_cast<std::uint8_t>(type[0]),        static_cast<std::uint8_t>(type[1]),
        static_cast<std::uint8_t>(type[2]),        static_cast<std::uint8_t>(type[3])};
    // A box shorter than its header gets only the part that fits: box("moof", 5) holds the length
    // and the letter m. Copying all eight bytes would write past the vector.
    std::copy(header, header + std::min<std::size_t>(8, total), b.begin());
    return b;
}

// A box with a 64-bit length.
Bytes large_box(const std::string& type, std::size_t total, std::uint64_t declared = 0) {
    if (declared == 0) declared = total;
    // A 32-bit length of 1 tells a reader that the real length is in the eight bytes after the
    // type.
    Bytes b = box(type, total, 1);
    // High byte first again, stopping at the end of the box: large_box("moof", 12) holds only the
    // upper four bytes of its length.
    for (int i = 0; i < 8 && 8 + i < static_cast<int>(total); ++i)
        b[8 + i] = static_cast<std::uint8_t>(declared >> (56 - 8 * i));
    return b;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// 28 + 300 + 500 = 828 bytes, all whole, so a cut in the cases below can only fall in the tail.
const Bytes kStart = join({box("ftyp", 28), box("moov", 300), box("mdat", 500)});
const std::size_t kFragments = kStart.size();  // where the first fragment starts

struct Case {
    const char* what;
    Bytes tail;        // after kStart
    std::size_t kept;  // of the tail
};

}  // namespace

TEST(WholeBoxes, ATornTailIsCutBackToTheLastWholeFragment) {
    // A fragment counts once its media box has a full header: 100 + 40 of 400 bytes keeps 140, but
    // 6 bytes of that header drop the 120-byte moof before them too, back to 500. In the last case
    // the box starts at 828 + 500 = 1328, and adding its length in 64 bits wraps to 1312, before
    // its own start.
    const std::vector<Case> cases = {
        {"whole fragments", join({box("moof", 100), box("mdat", 400)}), 500},
        {"whole fragments and the index at the end",
         join({box("moof", 100), box("mdat", 400), box("mfra", 60)}), 560},
        {"a media box torn after its header", join({box("moof", 100), box("mdat", 40, 400)}), 140},
        {"a torn fragment header", join({box("moof", 100), box("mdat", 400), box("moof", 50, 120)}),
         500},
        {"a fragment header torn inside its own header",
         join({box("moof", 100), box("mdat", 400), box("moof", 5)}), 500},
        {"a fragment header whose media box is not there",
         join({box("moof", 100), box("mdat", 400), box("moof", 120)}), 500},
        {"a fragment header followed by half a media box header",
         join({box("moof", 100), box("mdat", 400), box("moof", 120), box("mdat", 6)}), 500},
        {"a torn index at the end", join({box("moof", 100), box("mdat", 400), box("mfra", 30, 60)}),
         500},
        {"a 64-bit media box torn after its header",
         join({box("moof", 100), large_box("mdat", 40, 4000)}), 140},
        {"a 64-bit box torn inside its length",
         join({box("moof", 100), box("mdat", 400), large_box("moof", 12)}), 500},
        {"a length too small to be a box",
         join({box("moof", 100), box("mdat", 400), box("free", 8, 3)}), 500},
        {"a last box that runs to the end", join({box("moof", 100), box("mdat", 70, 0)}), 170},
        {"two fragment headers without media",
         join({box("moof", 100), box("mdat", 400), box("moof", 120), box("moof", 120)}), 500},
        {"a 64-bit length far past the end of the file",
         join({box("moof", 100), box("mdat", 400), large_box("skip", 16, 0xfffffffffffffff0)}),
         500},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const Bytes bytes = join({kStart, c.tail});
        const fs::path file = dir.file("take.mp4");
        {
            // Truncating matters because the cases share one file name, and the inner scope closes
            // the stream so that all bytes are on disk before the cut.
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
        }
        auto removed = recorder_encoder::cut_torn_tail(file);
        ASSERT_TRUE(removed.ok()) << c.what << ": " << removed.error().message();
        EXPECT_EQ(fs::file_size(file), kFragments + c.kept) << c.what;
        // The value returned is the number of bytes taken off: 550 - 500 = 50 for the torn
        // fragment header.
        EXPECT_EQ(*removed, c.tail.size() - c.kept) << c.what;
        // Cutting a file already cut must change nothing, so the call can be repeated.
        auto again = recorder_encoder::cut_torn_tail(file);
        ASSERT_TRUE(again.ok()) << c.what;
        EXPECT_EQ(*again, 0u) << c.what << ": a second cut takes more";
    }
}

TEST(WholeBoxes, ATornIndexLeavesOnlyTheFileType) {
    TempDir dir;
    const fs::path file = dir.file("take.mp4");
    const Bytes bytes = join({box("ftyp", 28), box("moov", 200, 2400)});
    // The unnamed stream closes at the end of this statement, before the file is cut.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // The moov holds 200 of its 2400 bytes, so it goes whole and 228 bytes become 28.
    ASSERT_TRUE(recorder_encoder::cut_torn_tail(file).ok());
    EXPECT_EQ(fs::file_size(file), 28u);
}
