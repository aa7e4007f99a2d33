/*
 * Tests text formatting and parsing driven by FormatSettings. This covers date-time patterns,
 * grouped integers, general-format floats, and float and integer parsing. Default settings are
 * used except where Comma() swaps the separators. Parsing is checked to read back exactly what the
 * general float format writes, and to refuse malformed text rather than accept a leading part of
 * it.
 */
#include "platform/formatsettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace pw;

namespace {
// Builds settings with ',' as the decimal separator and '.' for thousands, the reverse of the
// defaults used elsewhere.
FormatSettings Comma() {
    FormatSettings fs;
    fs.DecimalSeparator = ',';
    fs.ThousandSeparator = '.';
    return fs;
}
}  // namespace

TEST(FormatDateTime, PatternsTheSystemUses) {
    const FormatSettings fs;
    const TDateTime v = EncodeDateTime(2026, 12, 12, 9, 5, 7, 42);
    struct Case { const char* pattern; const char* text; };
    const Case cases[] = {
        {"DDDD HH-NN", "Saturday 09-05"},
        {"dddd hh-nn", "Saturday 09-05"},
        {"yyyy-mm-dd", "2026-12-12"},
        {"hh:nn:ss", "09:05:07"},
        {"c", "2026-12-12 09:05:07"},
        {"ddddd tt", "2026-12-12 09:05:07"},
        {"d/m/yy", "12-12-26"},
        {"h:m", "9:5"},
        {"hh:mm", "09:05"},  // mm after an hour is minutes
        {"mmm mmmm ddd", "Dec December Sat"},
        {"zzz z", "042 42"},
        {"hh 'o''clock' \"h\"", "09 oclock h"},
        {"h am/pm", "9 am"},
        {"h AMPM", "9 AM"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatDateTime(c.pattern, v, fs), c.text) << c.pattern;
    EXPECT_EQ(FormatDateTime("h a/p", EncodeDateTime(2026, 1, 1, 0, 30, 0), fs), "12 a");
    EXPECT_EQ(FormatDateTime("hh am/pm", EncodeDateTime(2026, 1, 1, 13, 30, 0), fs), "01 pm");
}

TEST(FormatDateTime, StandardTextLeavesOutMidnight) {
    // A whole-day value has no time part, so only the date is printed.
    EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 2, 29)), "2024-02-29");
    EXPECT_EQ(DateTimeToStr(0), "1899-12-30");
    EXPECT_EQ(DateTimeToStr(EncodeDateTime(2024, 2, 29, 23, 59, 59)), "2024-02-29 23:59:59");
    EXPECT_EQ(TimeToStr(0.5), "12:00:00");
    FormatSettings fs;
    // Formatting must still finish when "c" is itself the short date format.
    fs.ShortDateFormat = "c";  // a format that names itself must not recurse forever
    EXPECT_NO_THROW(DateTimeToStr(1.5, fs));
}

TEST(FormatNumber, ThousandsPattern) {
    const FormatSettings fs;
    struct Case { std::int64_t v; const char* text; };
    // Two zeros force at least two digits, so 5 gives "05". INT64_MIN has no positive int64_t
    // counterpart, so it must be formatted without negating it.
    const Case cases[] = {{1234, "1,234"}, {1000000, "1,000,000"}, {999, "999"}, {5, "05"}, {0, "00"},
                          {-1234567, "-1,234,567"}, {INT64_MIN, "-9,223,372,036,854,775,808"}};
    for (const Case& c : cases) EXPECT_EQ(FormatNumber("0,0", c.v, fs), c.text) << c.v;
    EXPECT_EQ(FormatNumber("0,0", 1234567, Comma()), "1.234.567");
    EXPECT_EQ(FormatNumber("0", 0, fs), "0");
}

TEST(FloatText, GeneralFormat) {
    const FormatSettings fs;
    struct Case { double v; const char* text; };
    const Case cases[] = {
        {0, "0"},
        {1, "1"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {1.0 / 3, "0.333333333333333"},
        {0.0001, "0.0001"},
        {0.00001, "1E-5"},
        {0.000012345, "1.2345E-5"},
        {1.5e20, "1.5E20"},
        {123456789012345.0, "123456789012345"},
        {1e15, "1E15"},
        {999999999999999.9, "1E15"},   // rounds up to 16 digits: scientific
        {45000.5, "45000.5"},
        {46368.378472222222, "46368.3784722222"},
        {-1e-300, "-1E-300"},
        {std::numeric_limits<double>::quiet_NaN(), "NAN"},
        {std::numeric_limits<double>::infinity(), "INF"},
        {-std::numeric_limits<double>::infinity(), "-INF"},
    };
    for (const Case& c : cases) EXPECT_EQ(FloatToStrGeneral(c.v, fs), c.text) << c.v;
    // Only the decimal separator is localised; the exponent letter stays the same.
    EXPECT_EQ(FloatToStrGeneral(-2.5, Comma()), "-2,5");
    EXPECT_EQ(FloatToStrGeneral(1.5e20, Comma()), "1,5E20");
}

TEST(FloatText, ReadsItsOwnTextAndRefusesOthers) {
    const FormatSettings fs;
    for (double v : {0.0, 1.0, -2.5, 0.1, 1e-5, 1.5e20, 46368.3784722222, 123456789012345.0}) {
        double back = -1;
        ASSERT_TRUE(TryStrToFloat(FloatToStrGeneral(v, fs), back, fs)) << v;
        // The general format's 15 digits must read back as exactly the same double, including 0.1.
        EXPECT_EQ(back, v);
    }
    double v = 0;
    EXPECT_TRUE(TryStrToFloat(" 12.5 ", v, fs));
    EXPECT_EQ(v, 12.5);
    EXPECT_TRUE(TryStrToFloat("+1E3", v, fs));
    EXPECT_EQ(v, 1000);
    EXPECT_TRUE(TryStrToFloat("2,5", v, Comma()));
    EXPECT_EQ(v, 2.5);
    // With Comma() settings, both ',' and '.' are accepted as the decimal point.
    EXPECT_TRUE(TryStrToFloat("2.5", v, Comma()));  // "." is always accepted
    EXPECT_EQ(v, 2.5);
    // With default settings, ',' is the thousand separator and is refused inside a number. Text
    // that only starts like a number, such as "1.2.3" or "1e", is refused rather than read as a
    // prefix.
    for (const char* bad : {"", " ", "abc", "1.2.3", "1e", "1e+", "inf", "nan", "0x10", "1,5", "--1", "1 2", "."})
        EXPECT_FALSE(TryStrToFloat(bad, v, fs)) << bad;
}

TEST(IntegerText, DecimalAndHexForms) {
    struct Case { const char* text; bool ok; std::int32_t value; };
    // Values must fit in int32_t, so 2147483648 fails. Hex, written with '$' or "0x", is read as
    // 32 bits, so "$FFFFFFFF" gives -1.
    const Case cases[] = {{"15", true, 15},       {" -3 ", true, -3},      {"+7", true, 7},
                          {"2147483647", true, 2147483647}, {"-2147483648", true, INT32_MIN},
                          {"2147483648", false, 0}, {"$FF", true, 255},   {"$FFFFFFFF", true, -1},
                          {"0x10", true, 16},     {"1.5", false, 0},       {"", false, 0},
                          {"abc", false, 0},      {"12a", false, 0},       {"-", false, 0}};
    for (const Case& c : cases) {
        std::int32_t v = 0;
        EXPECT_EQ(TryStrToInt(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    // StrToIntDef returns the default when the text does not parse.
    EXPECT_EQ(StrToIntDef("x", 42), 42);
    // Trim removes tabs, spaces, CR and LF at both ends but keeps the inner space.
    EXPECT_EQ(Trim("\t a b \r\n"), "a b");
}
