// CSV line encoding: splitting and joining, the quoting rules and the odd
// corners (bare items ending at a space, a trailing comma, a missing quote).

#include "csv/csv_line.h"

#include <gtest/gtest.h>

namespace {

using Items = std::vector<std::string>;

struct SplitCase {
    std::string line;
    Items items;
};

TEST(CsvLine, SplitsByTheReadingRules) {
    const SplitCase cases[] = {
        {"", {}},
        {"   ", {}},
        {"a,b,c", {"a", "b", "c"}},
        {"  a , b ,c  ", {"a", "b", "c"}},
        {"a b,c", {"a", "b", "c"}},              // a bare item ends at a space
        {"a,,c", {"a", "", "c"}},                // two commas enclose an empty item
        {"a,", {"a", ""}},                       // a final comma adds an empty item
        {"a, ", {"a"}},                          // ... only when it is the last character
        {"\"\"", {""}},
        {"\"x, y\",z", {"x, y", "z"}},
        {"\"say \"\"hi\"\"\",2", {"say \"hi\"", "2"}},
        {"\"a\"b,c", {"a", "b", "c"}},           // text after a closing quote starts an item
        {"\"open, never closed", {"open, never closed"}},  // missing quote: to the end, nothing lost
        {"\"ends in doubled\"\"", {"ends in doubled\""}},
        {std::string("a,b\0c,d", 7), {"a", "b"}},  // a zero byte ends the line
        {std::string("\"a\0b\",c", 7), {"a"}},
        {std::string("a,\0b", 4), {"a", ""}},
        {"\xe9t\xe9,caf\xe9", {"\xe9t\xe9", "caf\xe9"}},  // 1252 letters are not blanks
        {"a\tb", {"a", "b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(csv::SplitCsvLine(c.line), c.items) << c.line;
}

TEST(CsvLine, JoinsQuotingOnlyWhatNeedsIt) {
    EXPECT_EQ(csv::JoinCsvLine({"a", "b"}), "a,b");
    EXPECT_EQ(csv::JoinCsvLine({""}), "\"\"");
    EXPECT_EQ(csv::JoinCsvLine({"", ""}), ",");
    EXPECT_EQ(csv::JoinCsvLine({"a b", "c,d", "say \"hi\"", "tab\there", "x"}),
              "\"a b\",\"c,d\",\"say \"\"hi\"\"\",\"tab\there\",x");
    EXPECT_EQ(csv::JoinCsvLine({}), "");
}

TEST(CsvLine, JoinThenSplitGivesTheItemsBack) {
    const Items samples[] = {
        {"plain", "with space", "with,comma", "\"quoted\"", "", "trailing "},
        {""},
        {"", "x", ""},
        {" leading", "\x01\x02", "caf\xe9"},
    };
    for (const auto& items : samples) EXPECT_EQ(csv::SplitCsvLine(csv::JoinCsvLine(items)), items);
}

TEST(CsvLine, ItemAtReadsOneItem) {
    std::string item;
    ASSERT_TRUE(csv::CsvItemAt("a,\"b,c\",d", 1, item));
    EXPECT_EQ(item, "b,c");
    ASSERT_TRUE(csv::CsvItemAt("a,", 1, item));
    EXPECT_EQ(item, "");
    EXPECT_FALSE(csv::CsvItemAt("a,b", 2, item));
    EXPECT_FALSE(csv::CsvItemAt("a", -1, item));
}

}  // namespace
