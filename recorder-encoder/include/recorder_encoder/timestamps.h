// Keeps each stream's decoding timestamps strictly increasing before packets reach the
// muxer, which refuses non-monotonic ones.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

namespace recorder_encoder {

class MonotonicTimestamps {
  public:
    struct Fixed {
        std::optional<std::int64_t> pts;
        std::optional<std::int64_t> dts;
        bool corrected = false;      // a timestamp was changed
        bool first_warning = false;  // the first correction of the recording: warn once
    };

    // The DTS is the packet's DTS, else its PTS; one not above the stream's last DTS
    // becomes last + 1. A PTS that is unset or below the DTS becomes the DTS. Without any
    // timestamp nothing is set and the stream forgets its last DTS.
    Fixed fix(int stream, std::optional<std::int64_t> pts, std::optional<std::int64_t> dts);

  private:
    std::map<int, std::int64_t> last_dts_;
    bool warned_ = false;
};

}  // namespace recorder_encoder
