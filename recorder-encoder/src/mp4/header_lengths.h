// The lengths in a fragmented recording's header, kept current while the take runs: the
// muxer writes the movie header once, with the first fragment, where its lengths say 0; this
// rewrites them in place after every fragment, so that a file left by a kill or a crash
// tells players that trust its header (GStreamer among them) how long it really is.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ffmpeg.h"
#include "recorder_support/unique_fd.h"

namespace recorder_encoder {

// Where one length field lies in the file, and how wide it is.
struct LengthField {
    std::uint64_t offset = 0;
    bool wide = false;  // 64 bits (a version 1 box), else 32
};

struct TrackLengthFields {
    std::uint32_t timescale = 0;        // of the media header
    LengthField track_header;           // in the movie's timescale
    LengthField media_header;           // in the track's own timescale
    std::optional<LengthField> edit;    // the last entry of the edit list, movie timescale
    std::int64_t edit_media_start = 0;  // where that entry starts in the media, its timescale
    std::uint64_t edit_before = 0;      // the length of the edit entries ahead of it
};

struct HeaderLengthFields {
    std::uint32_t movie_timescale = 0;
    LengthField movie_header;
    std::optional<LengthField> fragments_header;  // the movie extends header, when written
    std::vector<TrackLengthFields> tracks;        // in track order: the streams' order
};

// Finds the fields in the movie header at the start of `bytes` (the file's first bytes);
// nothing when the header is not all there or is not one this muxer writes.
std::optional<HeaderLengthFields> find_header_lengths(const std::vector<std::uint8_t>& bytes);

class HeaderLengths {
  public:
    // Takes `fd`, a descriptor of the recording open for reading and writing.
    explicit HeaderLengths(int fd);
    HeaderLengths(const HeaderLengths&) = delete;
    HeaderLengths& operator=(const HeaderLengths&) = delete;

    struct TrackLength {
        std::uint64_t ticks;
        AVRational time_base;
        // How far the last sample shown ends past `ticks`: the pictures held back for B-frames
        // are shown later than they are decoded, by as much as the video's edit starts in.
        std::uint64_t shown_past = 0;
    };
    // Writes each track's length (`lengths[i]` for track i: the sum of its samples' lengths)
    // and the movie's (the longest) into the header. Gives 0, or the AVERROR of a failed write; a
    // header it cannot find yet is left for the next call.
    int update(const std::vector<TrackLength>& lengths);

  private:
    recorder_support::UniqueFd fd_;
    std::optional<HeaderLengthFields> fields_;
};

}  // namespace recorder_encoder
