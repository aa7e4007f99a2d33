/*
 * Checks the single-byte code page helpers. They cover case mapping, case-sensitive and
 * case-insensitive comparison, case-insensitive search, and conversion to and from UTF-8. Case
 * mapping is tested in both directions over the pairs in a table, and letters with no partner must
 * map to themselves. The Unicode tests convert every byte value to UTF-8 and back, so the two
 * tables must stay inverse for all 256 bytes. Unassigned bytes keep their own value as a code
 * point. Input that cannot be represented becomes '?'.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>

using namespace pw;

TEST(CodePage, UpperAndLowerFollowTheWindows1252Table) {
    struct Case { unsigned char lower, upper; };
    // Several pairs sit in the 0x80..0x9F range and one lower letter, 0xFF, has its upper form
    // there. This checks that the mapping uses the code page's table rather than a plain Latin-1
    // offset.
    const Case cases[] = {{'a', 'A'}, {'z', 'Z'}, {0xE9, 0xC9} /* e acute */, {0xFE, 0xDE} /* thorn */,
                          {0x9A, 0x8A} /* s caron */, {0x9C, 0x8C} /* oe */, {0x9E, 0x8E} /* z caron */,
                          {0xFF, 0x9F} /* y diaeresis */};
    for (const Case& c : cases) {
        // The byte is printed as a number so that a failure names it readably rather than as a raw
        // character.
        EXPECT_EQ(static_cast<unsigned char>(AnsiUpperChar(static_cast<char>(c.lower))), c.upper) << int(c.lower);
        EXPECT_EQ(static_cast<unsigned char>(AnsiLowerChar(static_cast<char>(c.upper))), c.lower) << int(c.upper);
    }
    // Characters without a case partner stay: division sign, sharp s, micro, digits.
    for (int c : {0xF7, 0xD7, 0xDF, 0xB5, int('1'), int('[')}) {
        EXPECT_EQ(static_cast<unsigned char>(AnsiUpperChar(static_cast<char>(c))), unsigned(c)) << int(c);
        EXPECT_EQ(static_cast<unsigned char>(AnsiLowerChar(static_cast<char>(c))), unsigned(c)) << int(c);
    }
}

TEST(CodePage, CaseInsensitiveCompareAndSearch) {
    // Only the sign of the result matters: zero means equal, negative means the first sorts before
    // the second.
    EXPECT_EQ(AnsiCompareText("abc", "ABC"), 0);
    EXPECT_LT(AnsiCompareText("abc", "ABD"), 0);
    // A shorter string that is a prefix of the longer one sorts first, even when the case differs.
    EXPECT_LT(AnsiCompareText("ab", "ABC"), 0);
    EXPECT_GT(AnsiCompareText("b", "A"), 0);
    // Accented letters fold through the same table, so upper and lower forms compare equal.
    EXPECT_TRUE(AnsiSameText("\xE9t\xE9", "\xC9T\xC9"));
    EXPECT_FALSE(AnsiSameText("abc", "abcd"));
    // The Str variant compares case-sensitively, so differing case is not equal.
    EXPECT_NE(AnsiCompareStr("abc", "ABC"), 0);
    // The result is a byte offset into the haystack: "Breaking " is 9 bytes long.
    EXPECT_EQ(AnsiFindText("Breaking NEWS today", "news"), 9u);
    EXPECT_EQ(AnsiFindText("abc", "x"), std::string_view::npos);
    // The third argument is the start offset. Starting at 1 skips the match at 0 and finds the one
    // at 3.
    EXPECT_EQ(AnsiFindText("abcabc", "ABC", 1), 3u);
    // A needle longer than the haystack yields npos rather than reading past the end.
    EXPECT_EQ(AnsiFindText("ab", "abc"), std::string_view::npos);
}

TEST(CodePage, ConvertsToUnicodeAndBack) {
    // Bytes below 0x80 stay one byte, while higher bytes can expand to two or three UTF-8 bytes.
    EXPECT_EQ(AnsiToUtf8("A\x80\xE9\x9F"), "A\xE2\x82\xAC\xC3\xA9\xC5\xB8");
    EXPECT_EQ(AnsiToCodePoint(0x81), 0x81u);  // unassigned byte keeps its value
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    // This runs over all 256 byte values, including unassigned ones such as 0x81, which come back
    // unchanged because they keep their value as a code point.
    EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(all)), all);
    EXPECT_EQ(Utf8ToAnsi("\xE4\xB8\xAD"), "?");       // a character 1252 lacks
    // A lead byte with its continuation missing at the end becomes a single '?'.
    EXPECT_EQ(Utf8ToAnsi("a\xC3"), "a?");             // cut sequence
}
