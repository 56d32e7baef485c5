// PulseAudio's sample formats mapped onto the layer's own.
#include "pulse_formats.h"

namespace platform::pulse {

// Translates PulseAudio sample formats into the layer's own and picks the name shown for them.
// Only native byte order matches: on a little-endian machine PA_SAMPLE_S16BE becomes Other and is
// shown under PulseAudio's name, "s16be".
SampleFormat from_pulse(pa_sample_format_t format) {
    switch (format) {
        case PA_SAMPLE_U8:
            return SampleFormat::U8;
        case PA_SAMPLE_S16NE:
            return SampleFormat::I16;
        case PA_SAMPLE_S32NE:
            return SampleFormat::I32;
        case PA_SAMPLE_FLOAT32NE:
            return SampleFormat::F32;
        // Packed three-byte samples and 24 bits in a four-byte word both become I24, so I24 alone
        // does not tell the layout.
        case PA_SAMPLE_S24NE:
        case PA_SAMPLE_S24_32NE:
            return SampleFormat::I24;
        default:
            return SampleFormat::Other;
    }
}

std::string device_format_name(pa_sample_format_t format) {
    SampleFormat mapped = from_pulse(format);
    if (mapped != SampleFormat::Other) return std::string(sample_format_name(mapped));
    const char* pulse_name = pa_sample_format_to_string(format);
    // Null comes back for an invalid format value, and a std::string must not be built from null.
    return pulse_name != nullptr ? pulse_name : "invalid";
}

}  // namespace platform::pulse
