// Percent-encoding.
#include "recorder_cloud/percent_encoding.h"

namespace recorder_cloud {
namespace {

// Escapes text byte by byte for use in a URL: bytes that stays accepts are copied, and the rest go
// through append_escaped as "%" and two upper-case hex digits. A UTF-8 character of several bytes
// thus gives several escapes.
bool stays(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '!':
        case '(':
        case ')':
        case '*':
        case '-':
        case '.':
        case '_':
        case '~':
            return true;
        default:
            return false;
    }
}

void append_escaped(std::string& out, unsigned char c) {
    static const char* hex = "0123456789ABCDEF";
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 0xF];
}

}  // namespace

std::string percent_encode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (stays(c))
            out += static_cast<char>(c);
        else
            append_escaped(out, c);
    }
    return out;
}

std::string encode_path_segment(std::string_view id) {
    // percent_encode leaves dots alone, and a URL reader may resolve "." or ".." as a path step,
    // so an id of dots alone is escaped whole: ".." gives "%2E%2E". An empty id stays empty.
    if (!id.empty() && id.find_first_not_of('.') == std::string_view::npos) {
        std::string out;
        for (unsigned char c : id) append_escaped(out, c);
        return out;
    }
    return percent_encode(id);
}

}  // namespace recorder_cloud
