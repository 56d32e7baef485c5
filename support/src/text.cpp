/*
 * Decodes, checks, trims and escapes UTF-8 text, with each walk over a string built on
 * next_code_point. That function moves the caller's index past what it read, by one byte when the
 * sequence is invalid, so the loops always advance. Callers compare the index before and after a
 * step to copy the original bytes unchanged, or to tell a bad byte from a real U+FFFD. Nothing is
 * kept between calls.
 */
#include "recorder_support/text.h"

#include <cstdio>

namespace recorder_support {

// The first byte is read without a check, so `i` must be below s.size().
char32_t next_code_point(std::string_view s, std::size_t& i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) {
        ++i;
        return c;
    }
    int len = 0;
    // `min` is the smallest code point that needs this many bytes. It exposes overlong forms: C0
    // 80 decodes to 0, below 0x80, and is refused.
    char32_t cp = 0, min = 0;
    if ((c & 0xE0) == 0xC0)
        len = 2, cp = c & 0x1F, min = 0x80;
    else if ((c & 0xF0) == 0xE0)
        len = 3, cp = c & 0x0F, min = 0x800;
    else if ((c & 0xF8) == 0xF0)
        len = 4, cp = c & 0x07, min = 0x10000;
    else {
        ++i;
        return 0xFFFD;
    }
    // Checked before the continuation bytes are read, which would otherwise run past the end of
    // the view.
    if (i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k < len; ++k) {
        unsigned char cc = b(i + k);
        if ((cc & 0xC0) != 0x80) {
            // Skipping only the lead byte lets decoding resume at the next one: E2 41 gives U+FFFD
            // and then 'A', so the letter is not lost.
            ++i;
            return 0xFFFD;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro
        // sign.
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Surrogates and values above 0x10FFFF are not characters in UTF-8, even when their bytes are
    // well formed.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += len;
    return cp;
}

// `c` is not checked, so the caller must pass a valid code point. U+00E9 takes the two-byte branch
// and gives C3 A9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t start = i;
        char32_t c = next_code_point(s, i);
        // A real U+FFFD is three bytes; a replacement for a bad byte advances by one.
        if (c == 0xFFFD && i - start != 3) return false;
    }
    return true;
}

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t start = i;
        char32_t c = next_code_point(s, i);
        // One replacement is written per bad byte, so a text cut after E2 82 ends in two of them.
        // A genuine U+FFFD takes the other branch and is copied.
        if (c == 0xFFFD && i - start != 3) {
            append_utf8(out, 0xFFFD);
        } else {
            out.append(s.substr(start, i - start));
        }
    }
    return out;
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The result is a view into `s`, as with the other trims, so the text behind it must outlive it.
std::string_view trim_start(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t next = i;
        // Decoding moves `next`, not `i`, so `i` still points at the first character to keep when
        // the loop stops.
        if (!is_unicode_white_space(next_code_point(s, next))) break;
        i = next;
    }
    return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
    // Walk forward remembering where the last non-blank character ended.
    std::size_t i = 0, keep = 0;
    while (i < s.size()) {
        char32_t c = next_code_point(s, i);
        // Blanks inside the text are kept because a later non-blank character moves `keep` past
        // them. An all-blank text leaves it at 0 and gives an empty view.
        if (!is_unicode_white_space(c)) keep = i;
    }
    return s.substr(0, keep);
}

std::string_view trim(std::string_view s) {
    return trim_end(trim_start(s));
}

std::size_t count_chars(std::string_view s) {
    std::size_t i = 0, n = 0;
    while (i < s.size()) {
        next_code_point(s, i);
        ++n;
    }
    return n;
}

std::string truncate_chars(std::string_view s, std::size_t n) {
    std::size_t i = 0, count = 0;
    // Stops between characters, so the cut never splits one; a text shorter than `n` comes back
    // whole.
    while (i < s.size() && count < n) {
        next_code_point(s, i);
        ++count;
    }
    return std::string(s.substr(0, i));
}

namespace {

// Writes the escape of a control character (C0, DEL and C1); false for any other character.
bool append_control_escape(std::string& out, char32_t c) {
    switch (c) {
        case '\n':
            out += "\\n";
            return true;
        case '\r':
            out += "\\r";
            return true;
        case '\t':
            out += "\\t";
            return true;
        case '\0':
            out += "\\0";
            return true;
        default:
            if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
                out += buf;
                return true;
            }
            return false;
    }
}

}  // namespace

std::string debug_quoted(std::string_view s) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t start = i;
        // An invalid byte decodes to U+FFFD, which needs no escape, so the original byte is copied
        // as it stands.
        char32_t c = next_code_point(s, i);
        if (c == '"')
            out += "\\\"";
        else if (c == '\\')
            out += "\\\\";
        else if (!append_control_escape(out, c))
            out.append(s.substr(start, i - start));
    }
    out += '"';
    return out;
}

std::string escape_controls(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t start = i;
        char32_t c = next_code_point(s, i);
        // Quotes and backslashes pass unchanged here, unlike in debug_quoted, so the result cannot
        // be turned back into the original without doubt.
        if (!append_control_escape(out, c)) out.append(s.substr(start, i - start));
    }
    return out;
}

std::string debug_option(const std::optional<std::string>& s) {
    return s ? "Some(" + debug_quoted(*s) + ")" : "None";
}

}  // namespace recorder_support
