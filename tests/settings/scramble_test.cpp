#include "settings/scramble.h"

#include <gtest/gtest.h>

// Expected texts were worked out from the scrambling rules independently of
// this code: key "jdoe" gives seed and mask 0x656F646A and the length field
// before pair 10 (656F646E = 4 XOR mask); the check field is the byte sum
// 0x196 XOR mask = 656F65FC.
TEST(Scramble, KnownTexts) {
    struct Case { const char* key; std::string plain; const char* stored; };
    std::string bytes;
    for (int i = 1; i < 256; ++i) bytes += static_cast<char>(i);
    bytes += '\0';
    const Case cases[] = {
        {"jdoe", "p@ss", "C7987A24BAF1FE8F7E656F646E818537B684EDE19599423FB66FCBEBDD215D2153CB9419656F65FC"},
        {"Anonymous", "", "168D1D5B01265B93A693B5D14D0A417DA0DA756F6D79115E59A1F5CE83894D494F6E8449756F6D79"},
        {"Anonymous", "secret", "1C85115C1D3F5B93A693B5D14D0A417DA0DA756F6D7F115E59A1F5CE83894D494F6E8449756F6FFF"},
        {"Anonymous", "ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefgh",
         "2EA2316A3D0D73AE96B491E87929615888E5756F6D512D7F759ACDE3A3BE79606B5DB45CDB2C16CDAD4B457B756F604D"},
        // Position bits 0 (a space as ninth key character): the length field goes first.
        {"", "x", "20202021695CCE1C1AA747B39FA54D8B77304610CCE6110B798BB5BF26D077031EAA3ED720202058"},
        {"   x", "pw", "78202022B9A4C6F352BFBE0C573D4563AF48BE68847F09E2B1A32D18DD696FDA55C2B630782020C7"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ScrambleText(c.key, c.plain), c.stored) << c.key << "/" << c.plain;
        EXPECT_EQ(UnscrambleText(c.key, c.stored), c.plain) << c.key << "/" << c.plain;
    }
    // All 256 byte values, longer than the 32 pairs of filler.
    const std::string all = ScrambleText("Anonymous", bytes);
    EXPECT_EQ(all.size(), 2u * 256 + 16);
    EXPECT_EQ(UnscrambleText("Anonymous", all), bytes);
}

TEST(Scramble, LengthsFollowTheAlgorithm) {
    EXPECT_EQ(ScrambleText("Anonymous", "").size(), 80u);                   // 2 x 32 + 16
    EXPECT_EQ(ScrambleText("Anonymous", std::string(5, 'a')).size(), 80u);
    EXPECT_EQ(ScrambleText("Anonymous", std::string(40, 'a')).size(), 96u);  // 2 x 40 + 16
}

TEST(Scramble, BadTextsGiveTheEmptyPassword) {
    const std::string good = ScrambleText("jdoe", "p@ss");
    std::string nonHex = good;
    nonHex[3] = 'G';
    std::string flipped = good;
    flipped[0] = flipped[0] == '0' ? '1' : '0';
    const std::string bad[] = {"", "12", good.substr(0, 20), nonHex, flipped, good + "00",
                               std::string(80, 'F'), std::string(8, 'Z')};
    for (const std::string& s : bad) EXPECT_EQ(UnscrambleText("jdoe", s), "") << s;
    EXPECT_EQ(UnscrambleText("jane", good), "");  // another account
    EXPECT_EQ(UnscrambleText("jdoe", good), "p@ss");
    // Lower-case digits are still hexadecimal.
    std::string lower = good;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(UnscrambleText("jdoe", lower), "p@ss");
}
