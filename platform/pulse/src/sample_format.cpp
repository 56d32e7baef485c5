// Names and sizes of the layer's sample formats.
#include "platform/pulse/sample_format.h"

namespace platform::pulse {

// Two switches turn a format into its name and its sample size, sharing no state. Neither has a
// default label, so a compiler that checks enum switches can point out a format added without a
// case. The views returned refer to string literals and stay valid for the whole run.
std::string_view sample_format_name(SampleFormat format) {
    switch (format) {
        case SampleFormat::I8:
            return "I8";
        case SampleFormat::I16:
            return "I16";
        case SampleFormat::I24:
            return "I24";
        case SampleFormat::I32:
            return "I32";
        case SampleFormat::I64:
            return "I64";
        case SampleFormat::U8:
            return "U8";
        case SampleFormat::U16:
            return "U16";
        case SampleFormat::U24:
            return "U24";
        case SampleFormat::U32:
            return "U32";
        case SampleFormat::U64:
            return "U64";
        case SampleFormat::F32:
            return "F32";
        case SampleFormat::F64:
            return "F64";
        case SampleFormat::Other:
            break;
    }
    // Reached by Other and by a value cast from outside the enumerators.
    return "Other";
}

std::size_t sample_format_bytes(SampleFormat format) {
    switch (format) {
        case SampleFormat::I8:
        case SampleFormat::U8:
            return 1;
        case SampleFormat::I16:
        case SampleFormat::U16:
            return 2;
        case SampleFormat::I24:
        case SampleFormat::U24:
            return 3;
        case SampleFormat::I32:
        case SampleFormat::U32:
        case SampleFormat::F32:
            return 4;
        case SampleFormat::I64:
        case SampleFormat::U64:
        case SampleFormat::F64:
            return 8;
        case SampleFormat::Other:
            break;
    }
    // Zero means no known size, so check for it before dividing a byte count by it. For a known
    // format, stereo F32 gives 2 * 4 = 8 bytes a frame.
    return 0;
}

}  // namespace platform::pulse
