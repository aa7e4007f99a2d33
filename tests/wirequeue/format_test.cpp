#include <gtest/gtest.h>

#include "wirequeue/wire_queue_format.h"

using namespace wirequeue;

TEST(WordIndex, KeysAreSortedDistinctUpperCasePrefixes) {
    struct Case {
        const char* text;
        const char* index;
    } cases[] = {
        {"Fire at the depot; the depot was closed.", "AT  CLOSDEPOFIRETHE WAS "},
        {"A1/M25", "A   M   "},
        {"Don't", "DON'"},
        {"12 345 -- !!", ""},
        {"", ""},
        {"path/to\\x and/or", "AND/PATH"},  // slashes continue a word
        {"ab1cd", "AB  CD  "},              // a digit ends a word, the next letter starts one
        {"\xE9t\xE9 \xC9T\xC9", "\xC9T\xC9 "},  // 1252 letters, upper-cased and merged
        {"zebra Zebra ZEBRA apple", "APPLZEBR"},
    };
    for (const auto& c : cases) EXPECT_EQ(BuildWordIndex(c.text), c.index) << c.text;
}

TEST(WordIndex, OnlyTheListedBytesStartAWord) {
    for (int c = 0; c < 256; ++c) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == 0xA5 || c == 0xB6 ||
                            (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || c >= 0xF8;
        EXPECT_EQ(IsWordLetter(static_cast<unsigned char>(c)), letter) << c;
    }
    EXPECT_EQ(BuildWordIndex("\xD7x"), "X   ");  // 0xD7 (multiplication sign) is no letter
    EXPECT_EQ(BuildWordIndex("'quoted'"), "QUOT");
}

TEST(RingEndBlock, RoundsUpAndWraps) {
    struct Case {
        int start;
        std::int64_t length;
        int blocks;
        int end;
    } cases[] = {
        {5, 0, 10, 5},      // an empty run ends where it starts: the next starts at 6
        {5, 512, 20, 6},    // exactly one block
        {5, 513, 20, 7},
        {9, 600, 10, 1},    // starts in the last block, continues at block 0
        {0, 5120, 10, 0},   // ends exactly at the end of the ring
        {8, 1024, 10, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(RingEndBlock(c.start, c.length, 512, c.blocks), c.end);
}

TEST(TransferObject, CutsShortFieldsAndRebuildsTheIndex) {
    TWireTransferObject item;
    EXPECT_EQ(item.Id, 0);
    EXPECT_EQ(item.Category, 0);
    item.SetKeyWords(std::string(70, 'k'));
    item.SetSource(std::string(40, 's'));
    item.SetVersion(std::string(32, 'v'));
    EXPECT_EQ(item.KeyWords().size(), 63u);
    EXPECT_EQ(item.Source().size(), 31u);
    EXPECT_EQ(item.Version().size(), 31u);
    item.SetBody("fire");
    EXPECT_EQ(item.GetWordIndex(), "FIRE");
    item.SetBody("flood");
    EXPECT_EQ(item.GetWordIndex(), "FLOO");
    EXPECT_EQ(item.BodyLength(), 5);
    EXPECT_EQ(item.WordIndexLength(), 4);
}

TEST(ShortString, LengthByteBeyondCapacityIsCut) {
    std::uint8_t field[32] = {};
    PutShortString(field, 31, "abc");
    EXPECT_EQ(field[0], 3);
    EXPECT_EQ(GetShortString(field, 31), "abc");
    field[0] = 200;
    EXPECT_EQ(GetShortString(field, 31).size(), 31u);
}
