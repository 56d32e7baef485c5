/*
 * Checks the text helpers on multi-byte input, where working on bytes instead of code points would
 * give wrong answers.
 */
#include <gtest/gtest.h>

#include "recorder_support/text.h"

using namespace recorder_support;

TEST(Text, Utf8ValidityAndLossyDecoding) {
    EXPECT_TRUE(is_valid_utf8("é — \xef\xbf\xbd"));
    EXPECT_FALSE(is_valid_utf8("a\xff"));
    EXPECT_FALSE(is_valid_utf8("\xc3"));          // cut sequence
    EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // overlong
    // These three bytes would decode to U+D800, which UTF-8 does not allow.
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // surrogate
    EXPECT_EQ(utf8_lossy("a\xffz"), "a\xef\xbf\xbdz");
}

TEST(Text, TrimsUnicodeWhiteSpace) {
    EXPECT_EQ(trim("\u00a0\t x y \u3000\n"), "x y");
    EXPECT_EQ(trim_end("x \u2003"), "x");
    EXPECT_EQ(trim_start("\u2028x "), "x ");
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(trim("\u200bx"), "\u200bx");  // zero-width space is not White_Space
}

TEST(Text, TruncatesOnCodePoints) {
    EXPECT_EQ(truncate_chars("éèà", 2), "éè");
    EXPECT_EQ(truncate_chars("ab", 5), "ab");
    // Six bytes, 2 + 3 + 1, make three code points.
    EXPECT_EQ(count_chars("é—x"), 3u);
}

TEST(Text, DebugForms) {
    EXPECT_EQ(debug_quoted("a\"b\\c\nd\x01"), "\"a\\\"b\\\\c\\nd\\u{1}\"");
    EXPECT_EQ(debug_option(std::string("é")), "Some(\"é\")");
    EXPECT_EQ(debug_option(std::nullopt), "None");
}
