#include "parsers/agency_text_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/datetime.h"
#include "wire/wire_test_helpers.h"

namespace {

// An item whose every field shows whether the parser wrote it.
TWireItemObject MarkedItem() {
    TWireItemObject item;
    item.Category = "X";
    item.Priority = "Y";
    item.KeyWords = "old words";
    item.Version = "old version";
    item.Text = "";
    item.ItemDate = 1.5;
    item.StoryNumber = 9;
    item.Service = "SVC";
    return item;
}

void ExpectSameItem(const TWireItemObject& a, const TWireItemObject& b) {
    EXPECT_EQ(a.Category, b.Category);
    EXPECT_EQ(a.Priority, b.Priority);
    EXPECT_EQ(a.KeyWords, b.KeyWords);
    EXPECT_EQ(a.Version, b.Version);
    EXPECT_EQ(a.Text, b.Text);
    EXPECT_EQ(a.ItemDate, b.ItemDate);
    EXPECT_EQ(a.StoryNumber, b.StoryNumber);
    EXPECT_EQ(a.Service, b.Service);
}

TWireItemObject Parse(const std::string& text, bool addHeader = false,
                      const TCharTable& table = IdentityCharTable()) {
    TWireItemObject item = MarkedItem();
    ParseAgencyText(text, kAgencyFormatVad, item, false, 1, 0, addHeader, "VAD", table);
    return item;
}

// Appends fill until the next character appended lands on 1-based position.
std::string& PadTo(std::string& s, size_t position, char fill) {
    if (s.size() + 1 < position) s.append(position - 1 - s.size(), fill);
    return s;
}

const char kEnd = '\x04';

// A story whose header input (first 255 characters) ends with "VAD" at
// position vadAt followed by "QRST", with P at position 118 and C at 119.
std::string VadNearTheEnd(size_t vadAt) {
    std::string s = "\x01HDR\r\n";  // line feed at position 6
    PadTo(s, 118, 'x') += "PC";
    PadTo(s, vadAt, 'x') += "VADQRST more text\r\n";
    s.append(40, 'y');
    return s + kEnd;
}

}  // namespace

TEST(AgencyText, TooShortTextsLeaveTheItemUntouched) {
    const std::string texts[] = {"", "x", std::string(20, 'a'), std::string(20, '\n'),
                                 std::string(30, '\0')};  // nothing left once cleaned
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.size());
        ExpectSameItem(Parse(text), MarkedItem());
    }
}

TEST(AgencyText, HeaderRules) {
    struct Case {
        const char* name;
        std::string text;
        std::string category, priority, keyWords, version;
    };
    std::vector<Case> cases;

    {  // a VAD line after the first line
        std::string s = "\x01" "0042 \r\n";  // line feed at position 8
        s += "   VADABC7 Storm warning\r\n";
        s += "Rain * and - wind\r\n";
        PadTo(s, 300, 'z') += kEnd;
        cases.push_back({"vad line", s, "ABC", "7",
                         "VADABC7 Storm warning Rain and wind " + std::string(65, 'z'),
                         "VADABC7 Storm warning"});
    }
    {  // blanks and controls around the three category characters are trimmed
        std::string s = "\x01\n VAD A\x01\x30 Title\r\nbody text of the story";
        cases.push_back({"trimmed category", s + kEnd, "A", "0",
                         "VAD A 0 Title body text of the story", "VAD A\x01\x30 Title"});
    }
    {  // no line feed at all: key words from every printable character of 255
        std::string s = "\x01Title\tof story";
        PadTo(s, 118, 'k') += "PC";
        for (int i = 0; i < 34; ++i) s += "\x7f\xa0\xa1\x80";  // positions 120 to 255
        s += std::string(45, 'q') + kEnd;
        cases.push_back({"no line feed", s, "?", "P",
                         "Titleof story" + std::string(102, 'k') + "PC" + std::string(34, '\xa1'),
                         ""});
    }
    cases.push_back({"no line feed, short", "\x01Short story without a line end.\x04", "?", "?",
                     "Short story without a line end.", ""});
    cases.push_back({"21 characters", "0123456789ABCDEFGHIJK", "?", "?", "0123456789ABCDEFGHIJK",
                     ""});

    // "VAD" followed by four, three, one and no characters inside the header input.
    const std::string slugWords = std::string(111, 'x') + "P";
    cases.push_back({"vad + 4", VadNearTheEnd(249), "QRS", "T", slugWords, "VADQRS"});
    cases.push_back({"vad + 3", VadNearTheEnd(250), "Q", "P", slugWords, "VADQR"});
    cases.push_back({"vad + 1", VadNearTheEnd(252), "Q", "P", slugWords, "VAD"});
    cases.push_back({"vad + 0", VadNearTheEnd(253), "?", "P", slugWords, "VA"});

    {  // no VAD but WENN: the category is the character at position 119
        std::string s = "\x01HDR\r\n  Some text WENN rest of line\r\n";
        PadTo(s, 118, 'x') += "PC";
        PadTo(s, 300, 'y') += kEnd;
        cases.push_back({"wenn", s, "C", "P",
                         "Some text WENN rest of line " + std::string(80, 'x') + "P",
                         "WENN rest of line"});
    }
    {  // neither marker: the version is the second line
        std::string s = "\x01HDR\r\n   Plain headline\r\n";
        PadTo(s, 118, 'x') += "PC";
        PadTo(s, 300, 'y') += kEnd;
        cases.push_back({"no marker", s, "?", "P", "Plain headline " + std::string(92, 'x') + "P",
                         "Plain headline"});
    }
    {  // a slug of blanks only: the key words fall back to the input from the marker on
        std::string s = "\x01HDR\r\n*" + std::string(111, ' ') + "-\r\n";
        s += "VADSPT3 Match report\r\n";  // positions 122 to 143
        PadTo(s, 300, 'b') += kEnd;
        cases.push_back({"blank slug, marker", s, "SPT", "3",
                         "VADSPT3 Match report" + std::string(112, 'b'), "VADSPT3 Match report"});
    }
    {  // ... or to the whole input after its first line when there is no marker
        std::string s = "\x01HDR\r\n*" + std::string(111, ' ') + "-\r\n";
        s += "Sport Match report\r\n";  // positions 122 to 141
        PadTo(s, 300, 'b') += kEnd;
        cases.push_back({"blank slug, no marker", s, "?", " ",
                         "*" + std::string(111, ' ') + "-Sport Match report" +
                             std::string(114, 'b'),
                         "*" + std::string(111, ' ') + "-"});
    }
    {  // the first line feed at position 119 or later: no slug
        std::string s = "\x01";
        PadTo(s, 118, 'h') += "PC";
        PadTo(s, 125, 'h') += "\n  VADNWS2 Late line\r\n";
        PadTo(s, 300, 'b') += kEnd;
        cases.push_back({"late line feed", s, "NWS", "2", "VADNWS2 Late line" + std::string(109, 'b'),
                         "VADNWS2 Late line"});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TWireItemObject item = Parse(c.text);
        EXPECT_EQ(item.Category, c.category);
        EXPECT_EQ(item.Priority, c.priority);
        EXPECT_EQ(item.KeyWords, c.keyWords);
        EXPECT_EQ(item.Version, c.version);
        EXPECT_EQ(item.StoryNumber, 0);
        EXPECT_EQ(item.Service, "SVC");  // type 4 never writes the service
        EXPECT_FALSE(item.Text.empty());
    }
}

TEST(AgencyText, BodyCleaning) {
    const std::string header = "Header line of story\r\n";
    struct Case {
        const char* name;
        std::string body;  // after the header line; the end marker follows
        std::string cleaned;
    } cases[] = {
        {"tab at line start", "\tA", "       A"},
        {"tab at column 8", "1234567\tB", "1234567        B"},
        {"tabs mid-line", "ab\tc\td", "ab     c       d"},
        {"CR CR LF LF", "A\r\r\n\nB", "A\r\n\r\nB"},
        {"bare LF runs", "A\n\n\nB\nC", "A\r\nB\r\nC"},
        {"CR LF", "A\r\nB\r\n", "A\r\nB\r\n"},
        {"lone CRs", "A\rB\r\r", "A\r\nB\r\n\r\n"},
        {"NULs vanish", std::string("A\0B\0\0C", 6), "ABC"},
        {"controls stay", "A\x01\x1b\x7f\x81Z", "A\x01\x1b\x7f\x81Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Parse(header + c.body + kEnd).Text, header + c.cleaned);
    }

    // The last character is dropped whatever it is.
    EXPECT_EQ(Parse(header + "XYZ").Text, header + "XY");
    // LF LF before anything was written gives one line break.
    EXPECT_EQ(Parse("\n\nabcdefghijklmnopqrstuvwxyz\x04").Text, "\r\nabcdefghijklmnopqrstuvwxyz");
    // 21 characters: the body is the first 20.
    EXPECT_EQ(Parse("0123456789ABCDEFGHIJK").Text, "0123456789ABCDEFGHIJ");
}

TEST(AgencyText, SetsDateAndStoryNumber) {
    const pw::TDateTime before = pw::Now();
    const TWireItemObject item = Parse("A story text long enough to parse.\x04");
    const pw::TDateTime after = pw::Now();
    EXPECT_GE(item.ItemDate, before);
    EXPECT_LE(item.ItemDate, after);
    EXPECT_EQ(item.StoryNumber, 0);
}

TEST(AgencyText, HeaderTextBeforeTheBody) {
    std::string s = "\x01" "0042 \r\n   VADABC7 Storm warning\r\nBody line.\r\n";
    s += kEnd;
    const TWireItemObject item = Parse(s, true);
    const std::string cleaned = "\x01" "0042 \r\n   VADABC7 Storm warning\r\nBody line.\r\n";
    const std::string fields =
        " Service: SVC\r\n"
        " Story Number:    0\r\n"
        " Key Words: VADABC7 Storm warning Body line. \r\n"
        " Dept Code: ABC  Priority: 7\r\n"
        " Version: VADABC7 Storm warning\r\n"
        " Date: ";
    ASSERT_EQ(item.Text.substr(0, fields.size()), fields);
    // Then the moment of formatting, "yyyy-mm-dd   hh:nn:ss", and an empty line.
    const std::string date = item.Text.substr(fields.size(), 21);
    const std::string shape = "dddd-dd-dd   dd:dd:dd";
    ASSERT_EQ(date.size(), shape.size());
    EXPECT_TRUE(wiretest::HasDigitShape(date, shape));
    EXPECT_EQ(item.Text.substr(fields.size() + shape.size()), "\r\n\r\n" + cleaned);
}

TEST(AgencyText, CharacterTableAppliesFirst) {
    TCharTable table = IdentityCharTable();
    table['~'] = '\n';  // the table may even make line breaks
    table['a'] = 'A';
    table['q'] = 0;     // 0 keeps the character
    const TWireItemObject item = Parse("HDR~ VADNWS1 aq title~body\x04", false, table);
    EXPECT_EQ(item.Category, "NWS");
    EXPECT_EQ(item.Priority, "1");
    EXPECT_EQ(item.Version, "VADNWS1 Aq title\nbody");  // no CR: up to the last character
    EXPECT_EQ(item.Text, "HDR\r\n VADNWS1 Aq title\r\nbody");
}

TEST(AgencyText, OtherParseTypesLeaveTheItemUntouched) {
    std::string story = "\x01HDR\r\n   VADABC7 Storm warning\r\n";
    PadTo(story, 300, 'b') += kEnd;
    for (int type = 0; type <= 255; ++type) {
        if (type == kAgencyFormatVad) continue;
        SCOPED_TRACE(type);
        TWireItemObject item = MarkedItem();
        item.Service = "";
        ParseAgencyText(story, static_cast<std::uint8_t>(type), item, true, 1, 0, true, "VAD",
                        IdentityCharTable());
        TWireItemObject expected = MarkedItem();
        expected.Service = "";
        ExpectSameItem(item, expected);
    }
}

TEST(AgencyText, TextsOver65535CharactersAreCut) {
    struct Case {
        size_t length;
        size_t bodyLength;
    } cases[] = {
        {65535, 65534},  // read whole; its last character is the end marker
        {65536, 65534},  // cut to 65535, never taken modulo 65536 (which would give 0)
        {65536 + 30, 65534},
        {200000, 65534},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        std::string text(c.length, 'a');
        text[65534] = 'b';  // position 65535
        const TWireItemObject item = Parse(text);
        EXPECT_EQ(item.Text, std::string(65534, 'a'));
        EXPECT_EQ(item.Text.size(), c.bodyLength);
    }
    // The output may grow past the limit: every CR becomes CR LF, uncut.
    EXPECT_EQ(Parse(std::string(65535, '\r')).Text.size(), 2u * 65534);
}

TEST(AgencyText, EmbeddedPngRemoval) {
    struct Case {
        const char* name;
        std::string text, result;
    } cases[] = {
        {"image cut", "head\x89PNG\r\n\x1a\nbinary IHDR data IEND\xae\x42\x60\x82tail",
         "headIEND\xae\x42\x60\x82tail"},
        {"no end chunk", "head\x89PNGdata without end chunk", "head\x89PNGdata without end chunk"},
        {"end before image", "IEND first \x89PNG then", "IEND first \x89PNG then"},
        {"only the first image", "a\x89PNG1IENDb\x89PNG2IENDc", "aIENDb\x89PNG2IENDc"},
        {"end not scanned in the last 4", "12345\x89PNG" "IEND", "12345\x89PNG" "IEND"},
        {"end at n-4", "12345\x89PNG" "IEND" "x", "12345\x89PNG" "IEND" "x"},
        {"end at n-5", "12345\x89PNG" "IEND" "xx", "12345IENDxx"},
        {"short", "\x89PNG", "\x89PNG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.text;
        RemoveEmbeddedPng(text);
        EXPECT_EQ(text, c.result);
    }
}

TEST(AgencyText, FramingMarkers) {
    EXPECT_EQ(WireParseBlockings(4).StartMarker, "\x01");
    EXPECT_EQ(WireParseBlockings(4).EndMarker, "\x04");
    EXPECT_EQ(WireParseBlockings(6).StartMarker, "\x0c");
    EXPECT_EQ(WireParseBlockings(6).EndMarker, "\x04\r\n\x04\r\n");
    EXPECT_EQ(WireParseBlockings(2).StartMarker, "\r\nZCZC");
    EXPECT_EQ(WireParseBlockings(12).EndMarker, "\x03");
    EXPECT_EQ(WireParseBlockings(13).StartMarker, "ZCZC");  // above 12 is type 11
    EXPECT_EQ(WireParseBlockings(255).EndMarker, "NTX");
}

TEST(AgencyText, ArbitraryTextsGiveAWellFormedItem) {
    // Texts built from the characters the rules look at, of every length
    // around the positions that matter; checked for what holds of any body.
    static const char kAlphabet[] = "\n\r\t\0 *-VADWENxyz\x01\x04\xa1";
    const std::string alphabet(kAlphabet, sizeof kAlphabet - 1);
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int round = 0; round < 3000; ++round) {
        const size_t length = next() % 400;
        std::string text;
        for (size_t i = 0; i < length; ++i) text += alphabet[next() % alphabet.size()];
        SCOPED_TRACE(round);
        const TWireItemObject item = Parse(text);
        if (item.Text.empty()) {
            ExpectSameItem(item, MarkedItem());
            continue;
        }
        EXPECT_LE(item.Category.size(), 3u);
        EXPECT_EQ(item.Priority.size(), 1u);
        EXPECT_EQ(item.Text.find('\0'), std::string::npos);
        EXPECT_EQ(item.Text.find('\t'), std::string::npos);
        for (size_t i = 0; i < item.Text.size(); ++i) {
            if (item.Text[i] == '\r') {
                ASSERT_LT(i + 1, item.Text.size());
                EXPECT_EQ(item.Text[i + 1], '\n');
            }
            if (item.Text[i] == '\n') {
                ASSERT_GT(i, 0u);
                EXPECT_EQ(item.Text[i - 1], '\r');
            }
        }
    }
}
