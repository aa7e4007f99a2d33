// Header field specifications, value text forms and the record buffer.

#include "csv/csv_field.h"

#include <gtest/gtest.h>

namespace {

// One header item and the name, type and size it should parse to.
struct SpecCase {
    std::string spec;
    std::string name;
    TCsvFieldType type;
    int size;
};

TEST(CsvField, ParsesFieldSpecifications) {
    // The results show these rules. With no size, a string is 1024 wide. A bare number after the
    // name sets the size, capped at 1024, with 0 raised to 1. After an explicit S, the size is not
    // capped: 5000 stays, 0 means the default and -5 gives 1. An integer's size is 10 unless a
    // larger number is given (50 stays). A float is always 20. Names and parts are trimmed, and
    // parts after the third are ignored.
    const SpecCase cases[] = {
        {"Name", "Name", cftString, 1024},
        {"Name:S:0", "Name", cftString, 1024},
        {"Name:S:-5", "Name", cftString, 1},
        {"Name:300", "Name", cftString, 300},
        {"Name:0", "Name", cftString, 1},
        {"Name:5000", "Name", cftString, 1024},
        {"Name:S:5000", "Name", cftString, 5000},
        {"Name:X", "Name", cftString, 1024},
        {"Name:s:255", "Name", cftString, 1024},    // lower-case s is no type letter
        {"Name:X:12", "Name", cftString, 1024},
        {"Name:N:3", "Name", cftInteger, 10},
        {"Name:N:50", "Name", cftInteger, 50},
        {"Name:N:abc", "Name", cftInteger, 10},
        {"Name::F", "Name", cftFloat, 20},
        {"Name:F", "Name", cftFloat, 20},
        {"Name:A", "Name", cftAutoInc, 10},
        {"Name:T", "Name", cftDateTime, 20},
        {"Name:S", "Name", cftString, 1024},
        {"Name:Float", "Name", cftFloat, 20},      // the first character decides
        {"Name:9x", "Name", cftString, 1024},      // a digit but no number
        {"Name::", "Name", cftString, 1024},
        {" Padded Name : N : 12 ", "Padded Name", cftInteger, 12},
        {":N", "", cftInteger, 10},
        {"a:b:c:d", "a", cftString, 1024},
        {"Size:F:-1", "Size", cftFloat, 20},
    };
    for (const auto& c : cases) {
        TCsvFieldInfo info;
        info.ParseSpec(c.spec);
        EXPECT_EQ(info.Name, c.name) << c.spec;
        EXPECT_EQ(info.FieldType, c.type) << c.spec;
        EXPECT_EQ(info.Size, c.size) << c.spec;
    }
}

TEST(CsvField, ParsesTheCacheListHeaders) {
    TCsvFieldInfoList text;
    text.ParseHeader(
        "\"File Name:s:255\",\"File Date:F\",\"File Size:F\",\"Post Attempts:N\",\"Posted Date:F\",\"XMLAudioLink:s:255\"");
    // Quoted header items are unquoted before parsing.
    ASSERT_EQ(text.Count(), 6);
    const std::pair<const char*, TCsvFieldType> want[] = {{"File Name", cftString},   {"File Date", cftFloat},
                                                          {"File Size", cftFloat},    {"Post Attempts", cftInteger},
                                                          {"Posted Date", cftFloat},  {"XMLAudioLink", cftString}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(text.Items(i)->Name, want[i].first);
        EXPECT_EQ(text.Items(i)->FieldType, want[i].second);
    }
    EXPECT_EQ(text.Items(0)->Size, 1024);
    // An index past the end gives nullptr rather than throwing.
    EXPECT_EQ(text.Items(6), nullptr);

    TCsvFieldInfoList audio;
    audio.ParseHeader(
        "\"File Name:s:255\",\"File Date:F\",\"File Size:F\",\"Post Attempts:N\",\"Posted Date:F\",\"PostedId:N\"");
    ASSERT_EQ(audio.Count(), 6);
    EXPECT_EQ(audio.Items(5)->Name, "PostedId");
    EXPECT_EQ(audio.Items(5)->FieldType, cftInteger);

    // An empty item defines no field.
    TCsvFieldInfoList gaps;
    // An empty item or a blank-only item defines no field: four items give only A and B.
    gaps.ParseHeader("A,, ,B:N");
    ASSERT_EQ(gaps.Count(), 2);
    EXPECT_EQ(gaps.Items(1)->Name, "B");
}

TEST(CsvField, ReadsNumbersStrictly) {
    const std::pair<const char*, std::int32_t> ints[] = {
        {"0", 0},   {"42", 42}, {"-7", -7}, {"+5", 5}, {"2147483647", 2147483647}, {"-2147483648", INT32_MIN},
        {"2147483648", 0}, {"12x", 0}, {"", 0}, {"-", 0}, {"1.5", 0}, {"$1F", 0}, {"99999999999999999999", 0}};
    // The whole text must be a decimal int32, or the result is 0. This covers overflow
    // (2147483648), a trailing letter, a sign alone, a decimal point and a hex prefix.
    for (const auto& [text, value] : ints) EXPECT_EQ(CsvReadInteger(text), value) << text;

    pw::FormatSettings comma;
    comma.DecimalSeparator = ',';
    EXPECT_EQ(CsvReadFloat("2,5", comma), 2.5);
    // Reading accepts both the configured separator and the dot.
    EXPECT_EQ(CsvReadFloat("2.5", comma), 2.5);  // "." stays readable when the setting changes
    EXPECT_EQ(CsvReadFloat("abc"), 0.0);
    // Out-of-range text reads as 0, like unreadable text.
    EXPECT_EQ(CsvReadFloat("1e999"), 0.0);
    EXPECT_EQ(CsvFloatText(2.5, comma), "2,5");
    EXPECT_EQ(CsvFloatText(46001.25), "46001.25");
    // Exponents are written with an upper-case E, no plus sign and no padding.
    EXPECT_EQ(CsvFloatText(0.00001), "1E-5");
    EXPECT_EQ(CsvFloatText(1.5e20), "1.5E20");
    EXPECT_EQ(CsvFloatText(0), "0");
}

TEST(CsvField, RecordBufferLaysOutFieldsAndRoundTripsLines) {
    TCsvFieldInfoList fields;
    fields.ParseHeader("Name:S:5,Count:N,Amount:F,Id:A,When:T");
    TCsvRecTransBuffer buffer(fields);
    // The layout is a 5-character string plus one byte (6), integer 4, float 8, autoinc 4 and
    // datetime 8, which adds up to 30.
    EXPECT_EQ(buffer.DataSize(), 6 + 4 + 8 + 4 + 8);
    EXPECT_EQ(buffer.FieldCount(), 5);
    EXPECT_EQ(buffer.FieldData(1) - buffer.FieldData(0), 6);
    // Out-of-range indexes give nullptr or size 0.
    EXPECT_EQ(buffer.FieldData(5), nullptr);
    EXPECT_EQ(buffer.FieldSize(0), 5);
    EXPECT_EQ(buffer.FieldSize(9), 0);
    EXPECT_EQ(buffer.FieldType(3), cftAutoInc);

    // The quoted comma stays inside item 0. The sixth item has no field and is dropped.
    buffer.FromLine("\"ab,cdefgh\",12,2.5,7,46000.5,surplus");
    EXPECT_EQ(buffer.GetString(0), "ab,cd");  // cut to the field's size
    EXPECT_EQ(buffer.GetInteger(1), 12);
    EXPECT_EQ(buffer.GetFloat(2), 2.5);
    EXPECT_EQ(buffer.GetInteger(3), 7);
    EXPECT_EQ(buffer.GetFloat(4), 46000.5);
    // Writing back quotes item 0 because it holds a comma.
    EXPECT_EQ(buffer.ToLine(), "\"ab,cd\",12,2.5,7,46000.5");

    // Each FromLine starts from a zeroed record, so nothing from the previous line remains.
    buffer.FromLine("x");  // missing items stay zero
    EXPECT_EQ(buffer.ToLine(), "x,0,0,0,0");
    buffer.FromLine("");
    EXPECT_EQ(buffer.ToLine(), ",0,0,0,0");

    // A string set longer than the field, or holding a line break, cannot
    // break the record's line.
    buffer.SetString(0, "line\r\nbreak");
    // The first five bytes are kept, including the CR.
    EXPECT_EQ(buffer.GetString(0), "line\r");
    // On output, the CR becomes a space, so the line stays one line. The space then makes the item
    // quoted.
    EXPECT_EQ(buffer.ToLine(), "\"line \",0,0,0,0");
    // A zero byte ends the stored string.
    buffer.SetString(0, std::string("a\0b", 3));
    EXPECT_EQ(buffer.GetString(0), "a");

    // CopyTo and CopyFrom move the raw DataSize bytes between buffers built from the same field
    // list.
    std::vector<std::uint8_t> copy(static_cast<size_t>(buffer.DataSize()));
    buffer.SetInteger(1, -9);
    buffer.CopyTo(copy.data());
    TCsvRecTransBuffer other(fields);
    other.CopyFrom(copy.data());
    EXPECT_EQ(other.GetInteger(1), -9);
    other.CopyFrom(nullptr);  // nothing happens
    EXPECT_EQ(other.GetInteger(1), -9);
}

// Joined plainly, a single empty item would give an empty line. Writing it as two quotes keeps the
// one field, and reading the two quotes back gives an empty string.
TEST(CsvField, OneEmptyStringFieldIsWrittenAsTwoQuotes) {
    TCsvFieldInfoList fields;
    fields.ParseHeader("Only");
    TCsvRecTransBuffer buffer(fields);
    EXPECT_EQ(buffer.ToLine(), "\"\"");
    buffer.FromLine("\"\"");
    EXPECT_EQ(buffer.GetString(0), "");
}

}  // namespace
