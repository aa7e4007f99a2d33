// TCsvData: loading and saving byte for byte, sorting, the position search,
// posting into sorted tables and the handling of bad files.

#include "csv/csv_data.h"

#include <gtest/gtest.h>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>

#include "platform/files.h"
#include "support/scoped_file_size_limit.h"
#include "support/temp_dir.h"

namespace {

// The header of the text cache list fixture: quoted items of name, type letter and optional size.
// The first test reads Size 1024 for its first field.
const std::string kTextHeader =
    "\"File Name:s:255\",\"File Date:F\",\"File Size:F\",\"Post Attempts:N\",\"Posted Date:F\",\"XMLAudioLink:s:255\"";
// Same as kTextHeader except the last field: PostedId:N is an integer where the text list has a
// string.
const std::string kAudioHeader =
    "\"File Name:s:255\",\"File Date:F\",\"File Size:F\",\"Post Attempts:N\",\"Posted Date:F\",\"PostedId:N\"";

std::string Fixture(const char* name) { return pwtest::TestDataPath(std::string("csv/") + name); }

// The values of one field, walking the records in their present order.
std::vector<std::string> Column(TCsvData& t, int field) {
    // Each SetCurrentRecord moves the table's current record, so after Column the current record
    // is the last line; with no records it is left unchanged.
    std::vector<std::string> out;
    for (int r = 1; r <= t.RecordCount(); ++r) {
        t.SetCurrentRecord(r);
        out.push_back(t.CurrentRecordBuffer()->TextOf(field));
    }
    return out;
}

// The shared buffer emptied for a new record (id 0).
TCsvRecTransBuffer* NewRecord(TCsvData& t) {
    // FromLine("") clears every field and gives the buffer id 0, which makes the next PostRecord
    // add a record instead of replacing one.
    TCsvRecTransBuffer* b = t.CurrentRecordBuffer();
    b->FromLine("");
    return b;
}

// Sets only fields 0 and 1, the name and the first float field of the cache headers; PostRecord
// puts the record where the sort order wants it.
void AddRecord(TCsvData& t, const std::string& name, double date) {
    TCsvRecTransBuffer* b = NewRecord(t);
    b->SetString(0, name);
    b->SetFloat(1, date);
    t.PostRecord();
}

TEST(CsvData, LoadsTheTextCacheListAndSavesItByteForByte) {
    TCsvData t;
    ASSERT_TRUE(t.LoadFromFile(Fixture("text_cache_list.csv")));
    ASSERT_TRUE(t.Active());
    EXPECT_EQ(t.FieldCount(), 6);
    EXPECT_EQ(t.RecordCount(), 4);
    EXPECT_EQ(t.FieldInfo(0)->Size, 1024);
    EXPECT_FALSE(t.Modified);
    EXPECT_EQ(t.LineText(0), kTextHeader);
    EXPECT_EQ(t.LineId(1), 1);
    EXPECT_EQ(t.LastRecordId(), 4);

    t.SetCurrentRecord(2);
    TCsvRecTransBuffer* b = t.CurrentRecordBuffer();
    EXPECT_EQ(b->GetString(0), "story a.txt");
    EXPECT_EQ(b->GetFloat(1), 46001.25);
    EXPECT_EQ(b->GetFloat(2), 830.0);
    EXPECT_EQ(b->GetInteger(3), 1);
    EXPECT_EQ(b->GetFloat(4), 46001.3);
    EXPECT_EQ(b->GetString(5), "");
    EXPECT_EQ(b->RecordId, 2);

    pwtest::TempDir dir;
    ASSERT_TRUE(t.SaveToFile(dir.file("out.csv")));
    // Byte for byte: the save keeps the fixture's quoting and line ends.
    EXPECT_EQ(dir.read("out.csv"), pw::ReadFileBytes(Fixture("text_cache_list.csv")));
}

TEST(CsvData, CacheListHeadersLoadAsEmptyTablesAndSaveTheHeaderLine) {
    pwtest::TempDir dir;
    for (const std::string& header : {kTextHeader, kAudioHeader}) {
        const std::string path = dir.write("list.csv", header + "\r\n");
        TCsvData t;
        ASSERT_TRUE(t.LoadFromFile(path));
        // A header alone makes an active table with no records, and it saves back unchanged.
        EXPECT_TRUE(t.Active());
        EXPECT_EQ(t.RecordCount(), 0);
        EXPECT_EQ(t.FieldCount(), 6);
        ASSERT_TRUE(t.SaveToFile(dir.file("again.csv")));
        EXPECT_EQ(dir.read("again.csv"), header + "\r\n");
    }
    TCsvData audio;
    ASSERT_TRUE(audio.LoadFromFile(Fixture("audio_cache_list.csv")));
    audio.SetCurrentRecord(1);
    // Field 5 of the audio list is PostedId:N, read as an integer.
    EXPECT_EQ(audio.CurrentRecordBuffer()->GetInteger(5), 17);
}

TEST(CsvData, EmptySourcesAndBlankLines) {
    pwtest::TempDir dir;
    TCsvData t;
    // An empty or all-blank file loads with true but leaves the table inactive, and an inactive
    // table refuses to save. LoadFromStrings of no lines, or of blank lines only, returns false
    // instead.
    EXPECT_TRUE(t.LoadFromFile(dir.write("empty.csv", "")));
    EXPECT_FALSE(t.Active());
    EXPECT_EQ(t.FieldCount(), 0);
    EXPECT_TRUE(t.LoadFromFile(dir.write("blank.csv", " \r\n\t\r\n")));
    EXPECT_FALSE(t.Active());
    EXPECT_FALSE(t.SaveToFile(dir.file("x.csv")));
    EXPECT_FALSE(t.LoadFromStrings({}));
    EXPECT_FALSE(t.LoadFromStrings({"", "  "}));

    // Blank lines at the end are dropped; one in the middle is an empty record.
    ASSERT_TRUE(t.LoadFromFile(Fixture("trailing_blanks.csv")));
    // The blank line between alpha and beta reads as a record with an empty name and count 0.
    EXPECT_EQ(t.RecordCount(), 3);
    EXPECT_EQ(Column(t, 0), (std::vector<std::string>{"alpha", "", "beta"}));
    EXPECT_EQ(Column(t, 1), (std::vector<std::string>{"1", "0", "2"}));
    ASSERT_TRUE(t.SaveToFile(dir.file("saved.csv")));
    // The header is written back as loaded, without quotes, and the empty record stays an empty
    // line.
    EXPECT_EQ(dir.read("saved.csv"), "Name:S:8,Count:N\r\nalpha,1\r\n\r\nbeta,2\r\n");

    // Lone CR and lone LF end lines too.
    ASSERT_TRUE(t.LoadFromFile(dir.write("mixed.csv", "A,B:N\ra,1\nb,2\r\nc,3")));
    EXPECT_EQ(Column(t, 0), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(CsvData, MissingClosingQuoteReadsToTheEndOfTheLine) {
    TCsvData t;
    ASSERT_TRUE(t.LoadFromFile(Fixture("missing_quote.csv")));
    ASSERT_EQ(t.RecordCount(), 2);
    t.SetCurrentRecord(1);
    // Without a closing quote the item runs to the end of its line, commas included, so the second
    // field gets no item and reads 0.
    EXPECT_EQ(t.CurrentRecordBuffer()->GetString(0), "unterminated, with comma,5");
    EXPECT_EQ(t.CurrentRecordBuffer()->GetInteger(1), 0);
    t.SetCurrentRecord(2);  // the next line is not swallowed
    EXPECT_EQ(t.CurrentRecordBuffer()->GetString(0), "bare");
    EXPECT_EQ(t.CurrentRecordBuffer()->GetInteger(1), 7);
}

TEST(CsvData, BadNumbersReadAsZero) {
    TCsvData t;
    ASSERT_TRUE(t.LoadFromFile(Fixture("bad_numbers.csv")));
    EXPECT_EQ(Column(t, 0), (std::vector<std::string>{"1", "0", "0", "-2147483648"}));
    EXPECT_EQ(Column(t, 1), (std::vector<std::string>{"2.5", "0", "0", "-0.0001"}));
}

TEST(CsvData, FewerAndMoreItemsThanFields) {
    TCsvData t;
    // x has no items for B and C, which read 0. The items of y after the third are dropped, and
    // the empty item of z for B reads 0.
    ASSERT_TRUE(t.LoadFromStrings({"A,B:N,C:F", "x", "y,5,1.5,surplus,more", "z,"}));
    EXPECT_EQ(Column(t, 0), (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_EQ(Column(t, 1), (std::vector<std::string>{"0", "5", "0"}));
    EXPECT_EQ(Column(t, 2), (std::vector<std::string>{"0", "1.5", "0"}));
    // An empty header item shifts the data against the fields.
    ASSERT_TRUE(t.LoadFromStrings({"A,,B:N", "x,7,8"}));
    // The empty header item makes no field, so B:N is field 1 and takes the 7 that stood under the
    // empty item; 8 is surplus.
    EXPECT_EQ(Column(t, 1), (std::vector<std::string>{"7"}));
}

TEST(CsvData, LongStringsAreCutToTheFieldSize) {
    TCsvData t;
    ASSERT_TRUE(t.LoadFromStrings({"Name:S:4", "abcdefgh"}));
    t.SetCurrentRecord(1);
    // Name:S:4 keeps 4 characters, and a string field with no size holds 1024, so 1500 characters
    // are cut to 1024.
    EXPECT_EQ(t.CurrentRecordBuffer()->GetString(0), "abcd");
    ASSERT_TRUE(t.LoadFromStrings({"Name", std::string(1500, 'x')}));
    t.SetCurrentRecord(1);
    EXPECT_EQ(t.CurrentRecordBuffer()->GetString(0).size(), 1024u);
}

TEST(CsvData, ZeroBytesAndFilesThatAreNotText) {
    pwtest::TempDir dir;
    TCsvData t;
    // Zero padding after the text (as a crash may leave) ends the text.
    ASSERT_TRUE(t.LoadFromFile(Fixture("nul_padded.csv")));
    EXPECT_EQ(t.RecordCount(), 1);
    // Text after a zero byte would be lost on the next save: refused.
    EXPECT_FALSE(t.LoadFromFile(Fixture("nul_middle.csv")));
    EXPECT_FALSE(t.Active());
    EXPECT_NE(t.LastError().find("zero byte"), std::string::npos);

    std::string binary;
    // Bytes that are not text; the first of them is zero.
    for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>((i * 7919) & 0xff));
    EXPECT_FALSE(t.LoadFromFile(dir.write("binary.bin", binary)));
    EXPECT_FALSE(t.Active());

    EXPECT_FALSE(t.LoadFromFile(dir.file("missing.csv")));
    EXPECT_FALSE(t.LastError().empty());
    // LoadFromFile returns false both for a missing path and for a folder.
    EXPECT_FALSE(t.LoadFromFile(dir.path()));  // a folder
}

TEST(CsvData, HeadersDescribingHugeRecordsAreRefused) {
    TCsvData t;
    // The limit is on the record size the header describes: one string of 2000000 bytes is
    // refused, one of 1000000 loads.
    EXPECT_FALSE(t.LoadFromStrings({"Big:S:2000000", "x"}));
    EXPECT_FALSE(t.Active());
    EXPECT_NE(t.LastError().find("limit"), std::string::npos);
    // Two sizes of 2147483647 would overflow a 32-bit sum; they are refused all the same.
    EXPECT_FALSE(t.LoadFromStrings({"A:S:2147483647,B:S:2147483647"}));  // no overflow
    std::string many;
    for (int i = 0; i < 1100; ++i) many += "F" + std::to_string(i) + ",";
    // The trailing comma adds only an empty item, so this is 1100 fields of the default 1024
    // bytes, 1126400 in all, above the limit that 1000000 fits under.
    EXPECT_FALSE(t.LoadFromStrings({many}));  // 1100 strings of 1024
    EXPECT_TRUE(t.LoadFromStrings({"Fits:S:1000000"}));
}

TEST(CsvData, SortsAscendingAndDescendingOnEveryType) {
    TCsvData t;
    ASSERT_TRUE(t.LoadFromStrings({"Name,Count:N,Amount:F,Id:A,When:T", "banana,10,2.5,3,2", "Apple,-3,10,1,3",
                                   "cherry,7,-1,2,1", "apple2,100,0.5,4,5"}));
    t.SortByField(0);
    // Text order ignores ASCII case, so Apple comes before apple2. Counts sort as numbers (-3, 7,
    // 10, 100), not as text.
    EXPECT_EQ(Column(t, 0), (std::vector<std::string>{"Apple", "apple2", "banana", "cherry"}));
    t.SortByField(1);
    EXPECT_EQ(Column(t, 1), (std::vector<std::string>{"-3", "7", "10", "100"}));
    t.SortByField(2);
    EXPECT_EQ(Column(t, 2), (std::vector<std::string>{"-1", "0.5", "2.5", "10"}));
    t.SortByField(3);
    EXPECT_EQ(Column(t, 3), (std::vector<std::string>{"1", "2", "3", "4"}));
    // SetDescending reverses the present order at once; setting the same value again changes
    // nothing.
    t.SetDescending(true);
    EXPECT_EQ(Column(t, 3), (std::vector<std::string>{"4", "3", "2", "1"}));
    t.SetDescending(true);  // the same value twice reverses once
    EXPECT_EQ(Column(t, 3), (std::vector<std::string>{"4", "3", "2", "1"}));
    t.SortByField(4);
    // A new sort field keeps the descending direction and resets the current record to 0.
    EXPECT_EQ(t.CurrentRecord(), 0);
    EXPECT_EQ(Column(t, 4), (std::vector<std::string>{"5", "3", "2", "1"}));
    EXPECT_EQ(t.SortField(), 4);

    // Indexes past the last field or below -1 are ignored and leave the sort field as it was.
    t.SortByField(9);  // beyond the fields: nothing
    EXPECT_EQ(t.SortField(), 4);
    t.SortByField(-2);
    EXPECT_EQ(t.SortField(), 4);
    // Load order is banana, Apple, cherry, apple2, shown here reversed.
    t.SortByField(-1);  // load order, reversed while descending
    EXPECT_EQ(Column(t, 0), (std::vector<std::string>{"apple2", "cherry", "Apple", "banana"}));
    t.SetDescending(false);
    EXPECT_EQ(Column(t, 0), (std::vector<std::string>{"banana", "Apple", "cherry", "apple2"}));
}

TEST(CsvData, TextOrderFoldsOnlyAsciiLetters) {
    TCsvData t;
    // "_" (95) sorts after "A".."Z" once a-z fold onto A-Z; 1252 letters by code.
    ASSERT_TRUE(t.LoadFromStrings({"Name", "b", "_x", "\xe9", "ab", "A", "B"}));
    t.SortByField(0);
    const auto names = Column(t, 0);
    EXPECT_EQ(names[0], "A");
    EXPECT_EQ(names[1], "ab");
    EXPECT_TRUE((names[2] == "b" && names[3] == "B") || (names[2] == "B" && names[3] == "b"));
    EXPECT_EQ(names[4], "_x");
    EXPECT_EQ(names[5], "\xe9");
}

TEST(CsvData, FewerThanTwoRecordsOnlyRecordTheSortField) {
    TCsvData t;
    ASSERT_TRUE(t.LoadFromStrings({"Name,N:N", "only,1"}));
    // With one record the sort field is set but no search runs.
    t.SortByField(1);
    EXPECT_EQ(t.SortField(), 1);
    EXPECT_EQ(t.FindInteger(1), -1);  // no search with fewer than 2 records
}

TEST(CsvData, SavingASortedTableWritesTheSortedOrderAndIdsFollowOnReload) {
    pwtest::TempDir dir;
    TCsvData t;
    ASSERT_TRUE(t.LoadFromStrings({"Name", "c", "a", "b"}));
    t.SortByField(0);
    EXPECT_EQ(t.LineId(1), 2);
    ASSERT_TRUE(t.SaveToFile(dir.file("s.csv")));
    EXPECT_EQ(dir.read("s.csv"), "Name\r\na\r\nb\r\nc\r\n");
    ASSERT_TRUE(t.LoadFromFile(dir.file("s.csv")));
    // After a save in sorted order and a reload, the ids follow the new line order.
    EXPECT_EQ(t.LineId(1), 1);
    EXPECT_EQ(t.LineText(1), "a");
}

TEST(CsvData, PositionSearchFindsTheFirstOfEqualKeysInEitherDirection) {
    TCsvData t;
    ASSERT_TRUE(t.LoadFromStrings({"N:N,F:F,S", "10,1.5,b", "20,2.5,d", "20,2.5,d", "30,3.5,f", "40,4.5,h"}));
    t.SortByField(0);
    const std::pair<std::int32_t, int> asc[] = {{5, 1}, {10, 1}, {15, 2}, {20, 2}, {25, 4}, {40, 5}, {99, 5}};
    for (const auto& [key, line] : asc) EXPECT_EQ(t.FindInteger(key), line) << key;
    EXPECT_EQ(t.CurrentRecord(), 5);
    // Field 0 is an integer field, so a float search returns -1.
    EXPECT_EQ(t.FindFloat(2.5), -1);  // not the sort field's type
    t.SetDescending(true);            // 40 30 20 20 10
    const std::pair<std::int32_t, int> desc[] = {{99, 1}, {40, 1}, {35, 2}, {20, 3}, {15, 5}, {10, 5}, {5, 5}};
    for (const auto& [key, line] : desc) EXPECT_EQ(t.FindInteger(key), line) << key;

    t.SetDescending(false);
    t.SortByField(1);
    EXPECT_EQ(t.FindFloat(2.5), 2);
    t.SortByField(2);
    EXPECT_EQ(t.FindText("D"), 2);
    EXPECT_EQ(t.FindText("e"), 4);
    EXPECT_EQ(t.FindRecordId(4), 4);  // "f"
    EXPECT_EQ(t.CurrentRecord(), 4);
    EXPECT_EQ(t.FindRecordId(0), 0);
    EXPECT_EQ(t.FindRecordId(77), -1);
}

TEST(CsvData, PostingPlacesRecordsInTheTablesOwnOrder) {
    for (const bool descending : {false, true}) {
        TCsvData t;
        ASSERT_TRUE(t.LoadFromStrings({kTextHeader, "b,20", "d,40", "a,10", "c,30"}));
        t.SetDescending(descending);
        t.SortByField(1);
        // Sorted on float field 1, ascending order is z5 a10 b20 m25 c30 d40 e50.
        AddRecord(t, "e", 50);  // newest: first when descending, last when ascending
        AddRecord(t, "z", 5);   // oldest
        AddRecord(t, "m", 25);
        std::vector<std::string> want = {"z", "a", "b", "m", "c", "d", "e"};
        if (descending) std::reverse(want.begin(), want.end());
        EXPECT_EQ(Column(t, 0), want) << descending;
        EXPECT_TRUE(t.Modified);

        // An edit that changes the key moves the record; its id goes with it.
        const int line = t.FindRecordId(1);  // "b", 20
        const std::int32_t id = t.LineId(line);
        TCsvRecTransBuffer* b = t.CurrentRecordBuffer();
        b->SetFloat(1, 45);
        t.PostRecord();
        EXPECT_EQ(t.CurrentRecord(), descending ? 2 : 6);
        want = {"z", "a", "m", "c", "d", "b", "e"};
        if (descending) std::reverse(want.begin(), want.end());
        EXPECT_EQ(Column(t, 0), want) << descending;
        EXPECT_EQ(t.LineId(descending ? 2 : 6), id);
        EXPECT_EQ(t.RecordCount(), 7);
    }
}

TEST(CsvData, PostingTheLargestKeyLandsLastAndEqualKeysGoFirstOfTheirRun) {
    TCsvData t;
    ASSERT_TRUE(t.LoadFromStrings({"Name,K:N", "a,1", "b,2"}));
    t.SortByField(1);
    TCsvRecTransBuffer* b = NewRecord(t);
    b->SetString(0, "big");
    b->SetInteger(1, 99);
    t.PostRecord();
    EXPECT_EQ(t.CurrentRecord(), 3);
    b = NewRecord(t);
    b->SetString(0, "eq");
    b->SetInteger(1, 2);
    t.PostRecord();
    // eq has key 2 and goes before the loaded b, which has the same key.
    EXPECT_EQ(Column(t, 0), (std::vector<std::string>{"a", "eq", "b", "big"}));
    // An edit that keeps the key stays where it is.
    t.SetCurrentRecord(3);
    t.CurrentRecordBuffer()->SetString(0, "b2");
    t.PostRecord();
    EXPECT_EQ(Column(t, 0), (std::vector<std::string>{"a", "eq", "b2", "big"}));
}

TEST(CsvData, AutoIncrementContinuesFromTheHighestValueOnFile) {
    TCsvData t;
    ASSERT_TRUE(t.LoadFromStrings({"Id:A,Name,Id2:A", "41,a,3", "7,b,x", "junk,c"}));
    // The highest value on file is 41, from Id; 'junk', 'x' and the missing item give nothing
    // higher.
    EXPECT_EQ(t.LastAutoIncValue(), 41);
    NewRecord(t)->SetInteger(0, 1000);  // overwritten for a new record
    t.PostRecord();
    // The value set in the buffer is replaced. One counter numbers every auto-increment field of
    // the record in field order, 42 for Id and 43 for Id2, and the name stays empty.
    EXPECT_EQ(t.LineText(4), "42,,43");
    NewRecord(t);
    t.PostRecord();
    EXPECT_EQ(t.LineText(5), "44,,45");
    // Three records loaded with ids 1 to 3, so the second new record gets id 5.
    EXPECT_EQ(t.LineId(5), 5);
}

TEST(CsvData, DeleteCurrentAndTheSharedBufferCache) {
    TCsvData t;
    ASSERT_TRUE(t.LoadFromStrings({"Name", "a", "b", "c"}));
    t.DeleteCurrent();  // CurrentRecord 0: nothing
    EXPECT_EQ(t.RecordCount(), 3);
    EXPECT_FALSE(t.Modified);
    t.SetCurrentRecord(3);
    t.DeleteCurrent();
    EXPECT_EQ(t.CurrentRecord(), 2);
    EXPECT_TRUE(t.Modified);
    t.SetCurrentRecord(9);  // ignored
    EXPECT_EQ(t.CurrentRecord(), 2);

    // Values written into the buffer survive until another record is read.
    t.SetCurrentRecord(1);
    t.CurrentRecordBuffer()->SetString(0, "changed");
    EXPECT_EQ(t.CurrentRecordBuffer()->GetString(0), "changed");
    // Moving the current record does not reload the buffer; reading the buffer while another id is
    // current does.
    t.SetCurrentRecord(2);
    t.SetCurrentRecord(1);
    EXPECT_EQ(t.CurrentRecordBuffer()->GetString(0), "changed");  // same id: untouched
    t.SetCurrentRecord(2);
    EXPECT_EQ(t.CurrentRecordBuffer()->GetString(0), "b");
    t.SetCurrentRecord(1);
    // The unposted change is gone: the buffer was reloaded for record 2 and then again for record
    // 1.
    EXPECT_EQ(t.CurrentRecordBuffer()->GetString(0), "a");
}

TEST(CsvData, LoadingResetsTheTableButKeepsTheDirection) {
    TCsvData t;
    t.SetDescending(true);
    ASSERT_TRUE(t.LoadFromStrings({"Name", "a", "b"}));
    EXPECT_TRUE(t.Descending());
    // Loading resets the sort field to -1, and the lines stay in load order.
    EXPECT_EQ(t.SortField(), -1);
    EXPECT_EQ(Column(t, 0), (std::vector<std::string>{"a", "b"}));  // loading does not reverse
    t.Clear();
    EXPECT_FALSE(t.Active());
    EXPECT_TRUE(t.Descending());
    EXPECT_EQ(t.RecordCount(), 0);
    // Clear keeps the direction but drops the buffer, so CurrentRecordBuffer returns nullptr.
    EXPECT_EQ(t.CurrentRecordBuffer(), nullptr);
    EXPECT_EQ(t.FindRecordId(1), -1);
}

TEST(CsvData, AFailedSaveLeavesTheOldFileAsItWas) {
    pwtest::TempDir dir;
    const std::string path = dir.write("list.csv", "Name\r\nold\r\n");
    TCsvData t;
    // A 4000-byte record makes the saved file larger than the 1000-byte limit below.
    ASSERT_TRUE(t.LoadFromStrings({"Name", std::string(4000, 'n')}));
    // The disk "fills up" half way through the write: a file size limit
    // makes the write fail with EFBIG, also for root.
    bool saved = true;
    {
        // The limit holds only inside this block, so the checks after it and the other tests run
        // without it.
        const pwtest::ScopedFileSizeLimit limit(1000);
        saved = t.SaveToFile(path);
    }
    EXPECT_FALSE(saved);
    EXPECT_FALSE(t.LastError().empty());
    EXPECT_EQ(dir.read("list.csv"), "Name\r\nold\r\n");
    // Only list.csv is left in the folder after the failed save.
    EXPECT_EQ(pw::ScanFolder(dir.path(), "*").files.size(), 1u);  // no temporary left behind
}

TEST(CsvData, FloatsUseTheRegionalDecimalSeparator) {
    pw::FormatSettings& fs = pw::DefaultFormatSettings();
    // Restored however the test ends: the other tests of the program read them.
    struct Restore {
        // Copies the settings when it is made and writes them back when it is destroyed.
        pw::FormatSettings& settings;
        const pw::FormatSettings saved;
        ~Restore() { settings = saved; }
    } restore{fs, fs};
    // With ',' as the separator, a float item that holds a comma has to be quoted to stay one
    // item.
    fs.DecimalSeparator = ',';
    TCsvData t;
    ASSERT_TRUE(t.LoadFromStrings({"Name,Size:F", "a,\"2,5\"", "b,1.25"}));  // "." still reads
    t.SetCurrentRecord(2);
    EXPECT_EQ(t.CurrentRecordBuffer()->GetFloat(1), 1.25);
    t.CurrentRecordBuffer()->SetFloat(1, 0.5);
    t.PostRecord();
    const std::string line1 = t.LineText(1), line2 = t.LineText(2);
    t.SetCurrentRecord(1);
    const double first = t.CurrentRecordBuffer()->GetFloat(1);
    EXPECT_EQ(first, 2.5);
    EXPECT_EQ(line1, "a,\"2,5\"");
    EXPECT_EQ(line2, "b,\"0,5\"");  // a comma inside the item puts it in quotes
}

TEST(CsvData, SaveReplacesTheFileThroughARename) {
    pwtest::TempDir dir;
    const std::string path = dir.write("list.csv", "Name\r\nold\r\n");
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    TCsvData t;
    ASSERT_TRUE(t.LoadFromFile(path));
    ASSERT_TRUE(t.SaveToFile(path));
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    // A different inode means a new file was written and renamed over the old one, rather than the
    // old file being rewritten in place.
    EXPECT_NE(before.st_ino, after.st_ino);  // a new file took the name
    EXPECT_EQ(dir.read("list.csv"), "Name\r\nold\r\n");
    // A save into a folder that is a file fails without a trace.
    EXPECT_FALSE(t.SaveToFile(dir.file("list.csv/sub.csv")));
}

}  // namespace
