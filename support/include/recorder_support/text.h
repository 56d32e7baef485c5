// Text helpers: UTF-8 checks, Unicode white-space trimming, and the debug forms used in logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace recorder_support {

bool is_valid_utf8(std::string_view s);

// Decodes UTF-8, replacing each invalid sequence by U+FFFD.
std::string utf8_lossy(std::string_view s);

// Unicode White_Space characters (blanks, tabs, line ends, NBSP, U+2000..U+200A, ...).
bool is_unicode_white_space(char32_t c);

// Trim Unicode white space; the input must be valid UTF-8 (invalid bytes are kept).
std::string_view trim(std::string_view s);
std::string_view trim_end(std::string_view s);
std::string_view trim_start(std::string_view s);

// The first `n` code points of a UTF-8 text.
std::string truncate_chars(std::string_view s, std::size_t n);
std::size_t count_chars(std::string_view s);

// A string literal form: "…" with \" \\ \n \r \t \0 and \u{…} escapes for other controls.
std::string debug_quoted(std::string_view s);
// The text with its control characters written as debug_quoted writes them, and nothing else
// changed: one line whatever the text holds.
std::string escape_controls(std::string_view s);
// Some("…") or None.
std::string debug_option(const std::optional<std::string>& s);

// Decodes one code point at `i` (advances `i`); U+FFFD for an invalid sequence (one byte).
char32_t next_code_point(std::string_view s, std::size_t& i);
void append_utf8(std::string& out, char32_t c);

}  // namespace recorder_support
