// How PulseAudio's sample formats map onto the layer's own; PulseAudio's types stay in here.
#pragma once

#include <pulse/sample.h>

#include <string>

#include "platform/pulse/sample_format.h"

namespace platform::pulse {

// Native-endian u8, s16, s32 and float32 map to U8, I16, I32 and F32; s24 and s24-in-32 to I24;
// everything else to Other.
SampleFormat from_pulse(pa_sample_format_t format);

// The name a refusal shows for a device format: the layer's name, or PulseAudio's for Other.
std::string device_format_name(pa_sample_format_t format);

}  // namespace platform::pulse
