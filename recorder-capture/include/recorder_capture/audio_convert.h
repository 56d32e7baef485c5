// Conversion of one packet of device samples to 32-bit floats: integers are recentred when
// unsigned and divided by 2^(bits-1); floats are copied as they are.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/pulse/sample_format.h"

namespace recorder_capture {

// True for the formats a stream can be built with: I8, I16, I32, U8, U16, F32.
bool is_accepted_format(platform::pulse::SampleFormat format);

// Appends the whole samples held in `bytes` (a trailing partial sample is ignored); `format`
// must be accepted.
void append_converted(platform::pulse::SampleFormat format, const std::byte* data,
                      std::size_t bytes, std::vector<float>& out);

}  // namespace recorder_capture
