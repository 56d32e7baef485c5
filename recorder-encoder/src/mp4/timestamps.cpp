// Per-stream DTS correction before the muxer.
#include "recorder_encoder/timestamps.h"

namespace recorder_encoder {

// Keeps each stream's DTS strictly rising and its PTS no lower than its DTS, from the last DTS
// given for that stream.
MonotonicTimestamps::Fixed MonotonicTimestamps::fix(int stream, std::optional<std::int64_t> pts,
                                                    std::optional<std::int64_t> dts) {
    Fixed out;
    std::optional<std::int64_t> t = dts ? dts : pts;
    if (!t) {
        // With neither timestamp the stream's history is dropped, so its next packet is accepted
        // at any value.
        last_dts_.erase(stream);
        return out;
    }
    std::int64_t new_dts = *t;
    auto last = last_dts_.find(stream);
    if (last != last_dts_.end() && *t <= last->second) {
        // After a DTS of 10, a packet with DTS 8 and PTS 9 leaves with both at 11.
        new_dts = last->second + 1;
        out.corrected = true;
    }
    if (!pts) {
        out.pts = new_dts;
    } else if (*pts < new_dts) {
        out.pts = new_dts;
        out.corrected = true;
    } else {
        out.pts = pts;
    }
    out.dts = new_dts;
    last_dts_[stream] = new_dts;
    if (out.corrected && !warned_) {
        warned_ = true;
        out.first_warning = true;
    }
    return out;
}

}  // namespace recorder_encoder
