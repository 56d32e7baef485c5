// Sample formats of the audio device layer, by its own names and sizes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::pulse {

// `Other` stands for a PulseAudio format with no name here (aLaw, foreign byte order, ...).
enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64, Other };

// "I16", "F32", ... ("Other" for Other).
std::string_view sample_format_name(SampleFormat format);

// Bytes of one sample; 0 for Other.
std::size_t sample_format_bytes(SampleFormat format);

}  // namespace platform::pulse
