// The length fields of the movie header: found only inside the movie header itself, in
// timescales FFmpeg can hold, and rewritten there and nowhere else.
#include "mp4/header_lengths.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mp4/box_reader.h"

using namespace recorder_encoder;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes number(std::uint64_t value, int width) {
    Bytes b;
    for (int i = width - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return b;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes box(const char (&type)[5], const Bytes& payload) {
    return join({number(8 + payload.size(), 4), number(fourcc(type), 4), payload});
}

Bytes large_box(const char (&type)[5], std::uint64_t size) {
    return join({number(1, 4), number(fourcc(type), 4), number(size, 8)});
}

// Version 0 headers: times, the timescale and the length, then the rest zeroed.
Bytes mvhd(std::uint64_t timescale) {
    return box("mvhd", join({Bytes(12, 0), number(timescale, 4), Bytes(84, 0)}));
}
Bytes mdhd(std::uint64_t timescale) {
    return box("mdhd", join({Bytes(12, 0), number(timescale, 4), Bytes(8, 0)}));
}
Bytes trak(std::uint64_t timescale) {
    const Bytes tkhd = box("tkhd", Bytes(84, 0));
    const Bytes elst =
        box("elst",
            join({Bytes(4, 0), number(1, 4), number(0, 4), number(1024, 4), number(0x10000, 4)}));
    return box("trak", join({tkhd, box("edts", elst), box("mdia", mdhd(timescale))}));
}

const Bytes kFtyp = box("ftyp", Bytes{'i', 's', 'o', 'm', 0, 0, 2, 0});

Bytes recording(std::uint64_t movie_timescale, std::uint64_t media_timescale) {
    return join({kFtyp, box("moov", join({mvhd(movie_timescale), trak(media_timescale)})),
                 box("mdat", Bytes(16, 0))});
}

}  // namespace

TEST(HeaderLengths, AreFoundInsideTheMovieHeaderAndRewrittenThere) {
    const Bytes bytes = recording(1000, 48000);
    auto fields = find_header_lengths(bytes);
    ASSERT_TRUE(fields);
    ASSERT_EQ(fields->tracks.size(), 1u);
    EXPECT_EQ(fields->tracks[0].timescale, 48000u);
    EXPECT_EQ(fields->tracks[0].edit_media_start, 1024);

    const int fd = ::memfd_create("recording", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    {
        HeaderLengths lengths(::dup(fd));
        ASSERT_EQ(lengths.update({{48000 * 3 + 1024, AVRational{1, 48000}}}), 0);
    }
    Bytes after(bytes.size());
    ASSERT_EQ(::pread(fd, after.data(), after.size(), 0), static_cast<ssize_t>(after.size()));
    ::close(fd);
    const auto field = [&](const LengthField& f) {
        return big_endian(std::span(after).subspan(f.offset), 4);
    };
    EXPECT_EQ(field(fields->movie_header), 3000u);
    EXPECT_EQ(field(fields->tracks[0].media_header), 48000u * 3 + 1024);
    EXPECT_EQ(field(*fields->tracks[0].edit), 3000u);
}

// The video's edit starts at the delay of the pictures held back for B-frames, and the last
// picture is shown that much after its decoding: the edit shows all the samples' length, where
// the sound's shows its length less the priming it skips.
TEST(HeaderLengths, TheEditShowsThePicturesHeldBackForBFrames) {
    const Bytes bytes = recording(1000, 15360);  // 512 ticks a picture at 30 fps
    auto fields = find_header_lengths(bytes);
    ASSERT_TRUE(fields);
    const struct {
        const char* what;
        std::uint64_t shown_past;
        std::uint64_t edit_ms;
    } cases[] = {
        {"the priming of the sound, skipped", 0, 2934},
        {"two pictures held back", 1024, 3000},
        {"more than the edit skips", 4096, 3000},
    };
    for (const auto& c : cases) {
        const int fd = ::memfd_create("recording", MFD_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        {
            HeaderLengths lengths(::dup(fd));
            ASSERT_EQ(lengths.update({{15360 * 3, AVRational{1, 15360}, c.shown_past}}), 0);
        }
        Bytes after(bytes.size());
        ASSERT_EQ(::pread(fd, after.data(), after.size(), 0), static_cast<ssize_t>(after.size()));
        ::close(fd);
        EXPECT_EQ(big_endian(std::span(after).subspan(fields->tracks[0].edit->offset), 4),
                  c.edit_ms)
            << c.what;
        EXPECT_EQ(big_endian(std::span(after).subspan(fields->movie_header.offset), 4), c.edit_ms)
            << c.what;
    }
}

TEST(HeaderLengths, AHeaderOutOfShapeGivesNoFields) {
    // A 64-bit skip box whose size, added to its offset, would wrap back: once onto the box
    // before it for ever, once onto a movie header inside the file type box.
    Bytes in_ftyp = join({number(44, 4), number(fourcc("ftyp"), 4), Bytes{'i', 's', 'o', 'm'},
                          number(0x200, 4), number(52, 4), number(fourcc("mvhd"), 4), Bytes(12, 0),
                          number(1000, 4), number(0, 4)});
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"a walk taken back for ever",
         join({kFtyp, box("moov", join({box("free", Bytes(8, 0)),
                                        large_box("skip", 0xfffffffffffffff0)}))})},
        {"a movie header outside the moov",
         join({in_ftyp, box("moov", large_box("skip", 0 - std::uint64_t{36}))})},
        {"a movie timescale of 2^31", recording(0x80000000, 48000)},
        {"a media timescale of 2^31", recording(1000, 0x80000000)},
        {"a movie header that runs to the end of the file",
         join({kFtyp, number(0, 4), number(fourcc("moov"), 4), mvhd(1000)})},
    };
    ASSERT_EQ(cases[1].bytes.size(), 68u);
    for (const auto& c : cases) EXPECT_FALSE(find_header_lengths(c.bytes)) << c.what;
}
