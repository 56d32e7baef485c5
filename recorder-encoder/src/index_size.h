// The size of the index (the `moov` box) that an ordinary MP4 made of a file's packets will
// have: found by muxing them into nothing, so that the real copy can leave that room ahead of
// its media data instead of moving all of it once more at the end ("+faststart").
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace recorder_encoder {

// Nothing when it cannot be told (the copy then moves its data at the end).
std::optional<std::int64_t> index_size(const std::filesystem::path& path);

}  // namespace recorder_encoder
