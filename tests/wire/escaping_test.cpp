/*
 * Fixes the wire escaping of values with a table of values and their escaped forms, a round trip
 * of every byte value, the worst-case length bound, and the texts UnescapeWireValue must refuse.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "wire/wire_escape.h"

namespace {

struct EscapeCase {
    std::string value;
    std::string escaped;
};
// Prints the escaped form so that a failing case is named by it.
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.escaped; }

class EscapeTable : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTable, EscapesAndReadsBack) {
    const EscapeCase& c = GetParam();
    EXPECT_EQ(EscapeWireValue(c.value), c.escaped);
    std::string back;
    ASSERT_TRUE(UnescapeWireValue(c.escaped, back));
    EXPECT_EQ(back, c.value);
}

// An empty value becomes '.', and a leading '.' is doubled. Tab, CR, LF, quote and backslash take
// a backslash escape, and '%' is doubled. Other control bytes, and bytes from 0x80 up, become '%'
// with two upper-case hex digits. 0x7F, '~', space and '!' pass unchanged.
INSTANTIATE_TEST_SUITE_P(
    Values, EscapeTable,
    ::testing::Values(EscapeCase{"", "."}, EscapeCase{".", ".."},
                      EscapeCase{".Weather", "..Weather"}, EscapeCase{"a.b", "a.b"},
                      EscapeCase{"a\tb", "a\\tb"}, EscapeCase{"line\r\nnext", "line\\r\\nnext"},
                      EscapeCase{"say \"hi\"", "say \\\"hi\\\""}, EscapeCase{"C:\\x", "C:\\\\x"},
                      EscapeCase{"50%", "50%%"}, EscapeCase{std::string("\0\x1f", 2), "%00%1F"},
                      EscapeCase{"caf\xe9", "caf%E9"}, EscapeCase{"\x7f~ !", "\x7f~ !"},
                      EscapeCase{"\x80\xff", "%80%FF"}));

TEST(WireEscape, EveryByteValueRoundTripsAndNeverMakesALineBreak) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    const std::string escaped = EscapeWireValue(all + all);
    EXPECT_EQ(escaped.find('\n'), std::string::npos);
    EXPECT_EQ(escaped.find('\r'), std::string::npos);
    EXPECT_LE(escaped.size(), MaxEscapedWireLength(all.size() * 2));
    std::string back;
    ASSERT_TRUE(UnescapeWireValue(escaped, back));
    EXPECT_EQ(back, all + all);
}

TEST(WireEscape, WorstCaseLengthBoundsEveryByte) {
    for (int i = 0; i < 256; ++i) {
        const std::string value(1000, static_cast<char>(i));
        EXPECT_LE(EscapeWireValue(value).size(), MaxEscapedWireLength(value.size())) << i;
    }
}

// Each text breaks one of those rules: it is empty, has a lone or unknown backslash escape or a
// short or non-hex percent escape, or leaves a quote, a line break or a high byte raw.
TEST(WireEscape, RefusesTextNoValueEscapesTo) {
    const std::vector<std::string> bad = {"", "a\\", "a\\x", "%", "%4", "%G0", "a\"b", "a\nb", "\xe9"};
    for (const std::string& text : bad) {
        std::string value;
        EXPECT_FALSE(UnescapeWireValue(text, value)) << text;
    }
}

}  // namespace
