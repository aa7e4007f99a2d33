/*
 * Tests the coded item map and the coded item list. A map holds one code, a name and an ordered
 * list of wildcard patterns. A list holds maps whose codes appear in its AllowedCodes string.
 * MapCode tries the entries in order and returns the code of the first one with a pattern that
 * matches the whole text; these tests expect '?' when none matches. Lists are read from and
 * written to INI sections as AllowedCodes, Item_U/Item_L and Name_U/Name_L keys, and can also be
 * rebuilt from a server's code list or given default patterns.
 */
#include "wire/coded_item_map.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "support/temp_dir.h"

using pwtest::TempDir;

namespace {

// Reads the patterns back by index, so a comparison also checks PatternCount and the order in
// which the patterns were stored.
std::vector<std::string> Patterns(const TCodedItemMap& map) {
    std::vector<std::string> result;
    for (int i = 0; i < map.PatternCount(); ++i) result.push_back(map.Pattern(i));
    return result;
}

// Adds an entry with the given patterns; the code must be allowed.
TCodedItemMap& Add(TCodedItemList& list, char code, const std::string& name,
                   const std::vector<std::string>& patterns) {
    // AddMap returns the entry's index, or -1 for a refused code, and Items(-1) yields nullptr,
    // which the check below reports with the code. For a code already present AddMap returns the
    // existing index, so the patterns are appended to that entry.
    TCodedItemMap* map = list.Items(list.AddMap(code, name));
    EXPECT_NE(map, nullptr) << code;
    // AddPattern skips a pattern equal to one already held, so repeated patterns in this list
    // collapse to one.
    for (const std::string& p : patterns) map->AddPattern(p);
    return *map;
}

// This is exactly what SaveToIniFile writes for a list 'Ab' holding A and b: CRLF line ends, the
// Item key before the Name key, U or L in the key for the code's letter case, and a bar after
// every pattern.
const char kExampleSection[] =
    "[CATMAP]\r\n"
    "AllowedCodes=Ab\r\n"
    "Item_UA=NWS|N??|\r\n"
    "Name_UA=General news\r\n"
    "Item_Lb=SPT|\r\n"
    "Name_Lb=Sport\r\n";

}  // namespace

TEST(CodedItemMap, PatternList) {
    // A new map uses '?' as its wildcard. Below, SetPattern and DeletePattern ignore out-of-range
    // indexes, and Pattern reads them as an empty string.
    TCodedItemMap map('A');
    EXPECT_EQ(map.Wildcard, '?');
    EXPECT_EQ(map.AddPattern("NWS"), 0);
    EXPECT_EQ(map.AddPattern("N??"), 1);
    EXPECT_EQ(map.AddPattern("NWS"), 0);  // an equal pattern is not added twice
    EXPECT_EQ(map.AddPattern("nws"), 2);  // equality is exact
    map.SetPattern(5, "X");
    map.DeletePattern(-1);
    map.DeletePattern(3);
    EXPECT_EQ(map.Pattern(3), "");
    EXPECT_EQ(map.Pattern(-1), "");
    EXPECT_EQ(Patterns(map), (std::vector<std::string>{"NWS", "N??", "nws"}));
    map.SetPattern(1, "M??");
    map.DeletePattern(0);
    EXPECT_EQ(map.PatternsText(), "M??|nws|");
    map.ClearPatterns();
    EXPECT_EQ(map.PatternCount(), 0);
    EXPECT_EQ(map.PatternsText(), "");
}

TEST(CodedItemMap, PatternText) {
    struct Case {
        const char* text;
        std::vector<std::string> patterns;
    } cases[] = {
        {"A|B?|", {"A", "B?"}},
        {"A|B?", {"A", "B?"}},  // a rest after the last bar is one more pattern
        {"A||B|", {"A", "", "B"}},
        {"||", {"", ""}},
        {"|", {""}},
        {"", {}},
        {"A", {"A"}},
    };
    // Each case starts from a map holding 'old', so the expected lists also show that
    // SetPatternsText replaces the patterns rather than adding to them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TCodedItemMap map('X');
        map.AddPattern("old");
        map.SetPatternsText(c.text);
        EXPECT_EQ(Patterns(map), c.patterns);
    }
}

TEST(CodedItemList, MapsTextsToCodes) {
    // The list allows '?' but holds no entry for it, so a '?' result here means that no pattern
    // matched.
    TCodedItemList list("ASBEe?");
    Add(list, 'A', "General", {"NWS", "N??"});
    Add(list, 'S', "Sport", {"SP?"});
    Add(list, 'B', "Business", {"nws", "S??"});  // S?? also matches SPT, but S comes first
    Add(list, 'E', "Empty pattern", {""});
    Add(list, 'e', "Wildcards only", {"????"});
    struct Case {
        const char* text;
        const char* code;
    } cases[] = {
        {"NWS", "A"},  {"NAT", "A"},  {"SPT", "S"}, {"SAT", "B"}, {"NEWS", "e"},
        {"XYZ", "?"},  {"nws", "B"},  {"Nws", "A"}, {"nWS", "?"}, {"", "E"},
        {"SP", "?"},   {"N?", "?"},   {"N?X", "A"}, {"ABCDE", "?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(list.MapCode(c.text), c.code);
    }
}

TEST(CodedItemList, EdgeCasesOfTheCategoryMap) {
    // Here the allowed codes begin with '?', unlike the list above, and a text that no pattern
    // fits still gives '?'.
    TCodedItemList list("?AS");
    Add(list, 'A', "", {"NWS", "N??"});
    Add(list, 'S', "", {"SP?"});
    EXPECT_EQ(list.MapCode("NWS"), "A");
    EXPECT_EQ(list.MapCode("NAT"), "A");
    EXPECT_EQ(list.MapCode("SPT"), "S");
    EXPECT_EQ(list.MapCode("NEWS"), "?");
    EXPECT_EQ(list.MapCode("XYZ"), "?");

    // Matching is case-sensitive, so the lower-case pattern does not catch the upper-case text.
    TCodedItemList lower("?A");
    Add(lower, 'A', "", {"nws"});
    EXPECT_EQ(lower.MapCode("NWS"), "?");

    // With no entries at all, even the empty text gives '?'.
    TCodedItemList empty("?");
    EXPECT_EQ(empty.MapCode(""), "?");
}

TEST(CodedItemList, Entries) {
    // AddMap accepts only codes found in AllowedCodes, compared with letter case. It returns
    // indexes in order of addition, and a code added twice keeps one entry under its first index.
    TCodedItemList list("AB");
    EXPECT_EQ(list.AddMap('C', "not allowed"), -1);
    EXPECT_EQ(list.AddMap('a', "case differs"), -1);
    EXPECT_EQ(list.AddMap('B', "Business"), 0);
    EXPECT_EQ(list.AddMap('A', "General"), 1);
    EXPECT_EQ(list.AddMap('B', "Renamed"), 0);
    EXPECT_EQ(list.Items(0)->Name, "Business");  // the existing entry keeps its name
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.IndexOfCode('A'), 1);
    EXPECT_EQ(list.IndexOfCode('Z'), -1);
    EXPECT_EQ(list.Items(2), nullptr);
    EXPECT_EQ(list.Items(-1), nullptr);
    // Clear drops the entries but leaves AllowedCodes as it was.
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.AllowedCodes, "AB");
}

TEST(CodedItemList, LoadsTheMapFile) {
    TempDir dir;
    // The file has two sections. CATMAP holds an Item key for X, which is not in its AllowedCodes
    // and so yields no entry. PRIMAP spells section and key names in other letter cases, and they
    // still load.
    const std::string path = dir.write(
        "p.catmap", std::string(kExampleSection) +
                        "Item_UX=left over from a removed code\r\n"
                        "\r\n[PRIMAP]\r\nallowedcodes=12a?\r\n"
                        "item_u1=1|\r\nNAME_U1=Flash (1)\r\n"
                        "Name_U2=\r\nItem_U2=\r\n"  // both empty: no entry
                        "Item_La=||\r\n"              // only an empty pattern... twice
                        "Item_U?=?|\r\n");
    TCodedItemList cat("?");
    // Loading replaces the list's AllowedCodes, which was '?' before, with the section's value.
    ASSERT_TRUE(cat.LoadFromIniFile(path, "CATMAP"));
    EXPECT_EQ(cat.AllowedCodes, "Ab");
    ASSERT_EQ(cat.Count(), 2);
    EXPECT_EQ(cat.Items(0)->Code, 'A');
    EXPECT_EQ(cat.Items(0)->Name, "General news");
    EXPECT_EQ(Patterns(*cat.Items(0)), (std::vector<std::string>{"NWS", "N??"}));
    EXPECT_EQ(cat.Items(1)->Code, 'b');
    EXPECT_EQ(cat.Items(1)->Name, "Sport");
    EXPECT_EQ(cat.MapCode("SPT"), "b");
    EXPECT_EQ(cat.MapCode("NAT"), "A");

    TCodedItemList pri("?");
    ASSERT_TRUE(pri.LoadFromIniFile(path, "primap"));
    EXPECT_EQ(pri.AllowedCodes, "12a?");
    ASSERT_EQ(pri.Count(), 3);
    EXPECT_EQ(pri.Items(0)->Name, "Flash (1)");
    EXPECT_EQ(pri.Items(1)->Code, 'a');
    // Like SetPatternsText, loading keeps the two equal empty patterns that AddPattern would
    // merge.
    EXPECT_EQ(Patterns(*pri.Items(1)), (std::vector<std::string>{"", ""}));
    EXPECT_EQ(pri.Items(2)->Code, '?');
    EXPECT_EQ(pri.MapCode(""), "a");  // an empty pattern matches only an empty text
    // '1' meets entry 1 first. '7' fits no earlier pattern and is caught by the '?' entry's
    // pattern '?', which matches any single character.
    EXPECT_EQ(pri.MapCode("1"), "1");
    EXPECT_EQ(pri.MapCode("7"), "?");

    // A section without AllowedCodes is an empty map.
    TCodedItemList none("?");
    // The entry added here must be gone afterwards: a missing section empties both the entries and
    // AllowedCodes, and still counts as a successful load.
    Add(none, '?', "old", {"X"});
    ASSERT_TRUE(none.LoadFromIniFile(path, "NOSUCH"));
    EXPECT_EQ(none.AllowedCodes, "");
    EXPECT_EQ(none.Count(), 0);
    EXPECT_EQ(none.MapCode("X"), "?");
}

TEST(CodedItemList, AMissingFileChangesNothing) {
    TempDir dir;
    TCodedItemList list("?A");
    Add(list, 'A', "General", {"NWS"});
    // Each failed load leaves the list as it was, so the checks below still find the codes, entry
    // and pattern set up above.
    EXPECT_FALSE(list.LoadFromIniFile(dir.file("missing.catmap"), "CATMAP"));
    EXPECT_FALSE(list.LoadPatternsFromIniFile(dir.file("missing.catmap"), "CATMAP"));
    EXPECT_FALSE(list.LoadFromIniFile(dir.path(), "CATMAP"));  // a folder is not a map file
    EXPECT_EQ(list.AllowedCodes, "?A");
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(Patterns(*list.Items(0)), std::vector<std::string>{"NWS"});
}

TEST(CodedItemList, SavesTheExampleSection) {
    TempDir dir;
    TCodedItemList list("Ab");
    Add(list, 'A', "General news", {"NWS", "N??"});
    Add(list, 'b', "Sport", {"SPT"});
    // Saving to a file that does not exist yet creates it holding just this section.
    ASSERT_TRUE(list.SaveToIniFile(dir.file("m.catmap"), "CATMAP"));
    EXPECT_EQ(dir.read("m.catmap"), kExampleSection);
}

TEST(CodedItemList, SaveKeepsTheRestOfTheFileAndRoundTrips) {
    TempDir dir;
    const std::string path = dir.write("m.catmap",
                                       "; edited by hand\n"
                                       "[PRIMAP]\n"
                                       "AllowedCodes=1\n"
                                       "Item_U1=1|\n"
                                       "\n"
                                       "[CATMAP]\n"
                                       "AllowedCodes=AX\n"
                                       "Item_UX=gone|\n"
                                       "Item_UA=OLD|\n");
    TCodedItemList list("Aa ");  // codes that differ only in letter case, and a quote-worthy name
    Add(list, 'A', "  Upper  ", {"NWS", "", "N??"});
    Add(list, 'a', "\"lower\"", {"nws"});
    // The file's other section and its comment keep their place and their LF line ends. Item_UX
    // stays although X is no longer allowed. Item_UA is rewritten in place, with the empty middle
    // pattern written as '||', and each new Name key follows its Item key. Values with outer
    // blanks or quotes are wrapped in one more pair of quotes, and inner quotes are left as they
    // are.
    ASSERT_TRUE(list.SaveToIniFile(path, "CATMAP"));
    EXPECT_EQ(dir.read("m.catmap"),
              "; edited by hand\n"
              "[PRIMAP]\n"
              "AllowedCodes=1\n"
              "Item_U1=1|\n"
              "\n"
              "[CATMAP]\n"
              "AllowedCodes=\"Aa \"\n"  // quoted, so that the trailing blank reads back
              "Item_UX=gone|\n"
              "Item_UA=NWS||N??|\n"
              "Name_UA=\"  Upper  \"\n"
              "Item_La=nws|\n"
              "Name_La=\"\"lower\"\"\n");
}

TEST(CodedItemList, SavedMapsLoadBackTheSame) {
    TempDir dir;
    const std::string path = dir.file("m.catmap");
    TCodedItemList list("AaZ?");
    Add(list, 'A', "  Upper  ", {"NWS", "", "N??"});
    Add(list, 'a', "\"lower\"", {"nws"});
    Add(list, '?', "Unknown", {"?"});
    // The list covers a '?' code, an entry with an empty pattern and names that need quotes. The
    // loop compares every field of every entry after reloading into a list that started with other
    // allowed codes.
    ASSERT_TRUE(list.SaveToIniFile(path, "CATMAP"));

    TCodedItemList loaded("?");
    ASSERT_TRUE(loaded.LoadFromIniFile(path, "CATMAP"));
    EXPECT_EQ(loaded.AllowedCodes, list.AllowedCodes);
    ASSERT_EQ(loaded.Count(), list.Count());
    for (int i = 0; i < list.Count(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(loaded.Items(i)->Code, list.Items(i)->Code);
        EXPECT_EQ(loaded.Items(i)->Name, list.Items(i)->Name);
        EXPECT_EQ(Patterns(*loaded.Items(i)), Patterns(*list.Items(i)));
    }
}

TEST(CodedItemList, AFailedSaveLeavesTheFileAsItWas) {
    TempDir dir;
    const std::string before = "[CATMAP]\r\nAllowedCodes=A\r\nItem_UA=NWS|\r\n";
    const std::string path = dir.write("m.catmap", before);

    // Patterns that would not read back whole (values are read up to 2047
    // characters) are refused instead of being cut on the next load.
    TCodedItemList tooLong("A");
    // 400 patterns of five characters, each with its bar, make a 2400-character item value, which
    // is over the 2047 characters the loader reads.
    TCodedItemMap& map = Add(tooLong, 'A', "General", {});
    for (int i = 0; i < 400; ++i) map.AddPattern("P" + std::to_string(1000 + i));
    std::string error;
    // The failure is reported through the optional error string, and the file is compared byte for
    // byte with its earlier text, so a refused save writes nothing.
    EXPECT_FALSE(tooLong.SaveToIniFile(path, "CATMAP", &error));
    EXPECT_NE(error.find("2047"), std::string::npos) << error;
    EXPECT_EQ(dir.read("m.catmap"), before);

    // A code that cannot be an INI key ("=" would split the key).
    TCodedItemList badCode("=");
    Add(badCode, '=', "Equals", {"X"});
    EXPECT_FALSE(badCode.SaveToIniFile(path, "CATMAP"));
    EXPECT_EQ(dir.read("m.catmap"), before);

    TCodedItemList fine("A");
    Add(fine, 'A', "General", {"X"});
    // A target folder that does not exist makes the save fail too.
    EXPECT_FALSE(fine.SaveToIniFile(dir.file("no/folder/m.catmap"), "CATMAP"));
}

TEST(CodedItemList, LoadsPatternsOnly) {
    TempDir dir;
    const std::string path = dir.write("m.catmap",
                                       "[CATMAP]\nAllowedCodes=ABC\n"
                                       "Item_UA=NWS|\nName_UA=From the file\n"
                                       "Item_UC=C1|C2|\n");
    TCodedItemList list("BAD");
    Add(list, 'A', "From the server", {"old"});
    Add(list, 'B', "Business", {"old"});
    Add(list, 'D', "Domestic", {});
    // Only patterns come from the file. Its AllowedCodes 'ABC' and its Name_UA are ignored, the
    // entries keep the names they already had, and A's 'old' is replaced by NWS.
    ASSERT_TRUE(list.LoadPatternsFromIniFile(path, "CATMAP"));
    EXPECT_EQ(list.AllowedCodes, "BAD");
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Items(0)->Name, "From the server");
    EXPECT_EQ(Patterns(*list.Items(0)), std::vector<std::string>{"NWS"});
    EXPECT_EQ(list.Items(1)->PatternCount(), 0);  // no item key: no patterns
    EXPECT_EQ(list.Items(2)->PatternCount(), 0);
    EXPECT_EQ(list.IndexOfCode('C'), -1);         // keys of other codes add nothing
}

TEST(CodedItemList, DefaultPatterns) {
    struct Case {
        char code;
        const char* name;
        const char* priorityPattern;  // nullptr: none
    } cases[] = {
        {'1', "Flash (1)", "1"},     {'2', "Urgent", "U"},      {'3', "Routine (3", "3"},
        {'4', "Low ()", ")"},        {'5', "x(ab)cd)", "b"},    {'6', "(", nullptr},
        {'7', "", nullptr},          {'8', ")first", ")"},      {'?', "Unknown (9)", "?"},
    };
    // Both lists get the same codes and names, added without patterns so that the defaults apply
    // to every entry.
    std::string codes;
    for (const Case& c : cases) codes += c.code;
    TCodedItemList priorities(codes);
    TCodedItemList categories(codes);
    for (const Case& c : cases) {
        priorities.AddMap(c.code, c.name);
        categories.AddMap(c.code, c.name);
    }
    // AllowedCodes is a plain string, so appending 'K' lets AddMap accept that code.
    priorities.AllowedCodes += 'K';
    Add(priorities, 'K', "Kept (2)", {"k"});  // an entry with patterns keeps them

    // The table fixes the priority results: 'Flash (1)' gives '1', 'Urgent' gives 'U', '(' and an
    // empty name give none, and the '?' entry gets '?'. For categories, each entry's pattern is
    // its own code.
    priorities.AddDefaultPatterns(CodeMapKind::Priorities);
    categories.AddDefaultPatterns(CodeMapKind::Categories);
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::vector<std::string> expected =
            c.priorityPattern ? std::vector<std::string>{c.priorityPattern}
                              : std::vector<std::string>{};
        EXPECT_EQ(Patterns(*priorities.Items(i)), expected);
        EXPECT_EQ(Patterns(*categories.Items(i)), std::vector<std::string>{std::string(1, c.code)});
    }
    EXPECT_EQ(Patterns(*priorities.Items(priorities.IndexOfCode('K'))),
              std::vector<std::string>{"k"});
    // The '?' entry's pattern '?' now catches any single character that no earlier entry takes, as
    // 'x' shows.
    EXPECT_EQ(priorities.MapCode("1"), "1");
    EXPECT_EQ(priorities.MapCode("x"), "?");
}

TEST(CodedItemList, RebuildsFromTheServersCodeList) {
    TCodedItemList list("?A");
    Add(list, 'A', "Old", {"NWS"});
    // Each non-empty line adds its first character to the rebuilt AllowedCodes and supplies a name
    // after ' - '. The old entry A and its patterns go, the new entries have no patterns, and a
    // line without ' - ' gets an empty name. The repeated B is appended to AllowedCodes again but
    // makes no second entry.
    list.RebuildFromServerLines({"B - Business", "", "S - Sport", "X", "YYYY", "B - Again"});
    EXPECT_EQ(list.AllowedCodes, "BSXYB");
    ASSERT_EQ(list.Count(), 4);
    EXPECT_EQ(list.Items(0)->Code, 'B');
    EXPECT_EQ(list.Items(0)->Name, "Business");
    EXPECT_EQ(list.Items(0)->PatternCount(), 0);
    EXPECT_EQ(list.Items(1)->Name, "Sport");
    EXPECT_EQ(list.Items(2)->Name, "");
    EXPECT_EQ(list.Items(3)->Code, 'Y');
    EXPECT_EQ(list.Items(3)->Name, "");
    EXPECT_EQ(list.IndexOfCode('A'), -1);
}
