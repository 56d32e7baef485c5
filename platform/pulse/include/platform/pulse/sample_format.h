// Sample formats of the audio device layer, by its own names, and how PulseAudio's map to them.
#pragma once

#include <pulse/sample.h>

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

// Native-endian u8, s16, s32 and float32 map to U8, I16, I32 and F32; s24 and s24-in-32 to I24;
// everything else to Other.
SampleFormat from_pulse(pa_sample_format_t format);

// The name a refusal shows for a device format: the layer's name, or PulseAudio's for Other.
std::string device_format_name(pa_sample_format_t format);

}  // namespace platform::pulse
