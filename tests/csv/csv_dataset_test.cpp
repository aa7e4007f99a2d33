// TCsvDataSet: opening and closing with the cache lists' settings, sorting
// while open, editing through fields, saving on close, copies for views.

#include "csv/csv_dataset.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace {

using pw::EDatabaseError;
using pw::TFieldType;

// Six field specs in the cache list's form. The lower-case s is no type letter, so both string
// fields keep the default size 1024, which the first test reads back from FieldDefs()[0].Size.
const std::string kTextHeader =
    "\"File Name:s:255\",\"File Date:F\",\"File Size:F\",\"Post Attempts:N\",\"Posted Date:F\",\"XMLAudioLink:s:255\"";

// Resolves a name under the "csv/" folder of the test data.
std::string Fixture(const char* name) { return pwtest::TestDataPath(std::string("csv/") + name); }

// Walks the whole dataset from First, so it leaves the cursor at Eof. A test that checks the
// cursor must position it again after calling this.
std::vector<std::string> Names(TCsvDataSet& ds) {
    std::vector<std::string> out;
    for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(ds.FieldByName("File Name").AsString());
    return out;
}

// The cache list's dataset as the main window sets it up.
void OpenAsCacheList(TCsvDataSet& ds, const std::string& file) {
    // Order matters: file order first, then descending, then field 1 (File Date). The dataset
    // therefore opens with the newest date first.
    ds.SetFileName(file);
    ds.SetSortField(-1);
    ds.SetDecending(true);
    ds.SetSortField(1);
    ds.Open();
}

// Every failed Open gives the same message with the file name in quotes, and leaves the dataset
// inactive.
void ExpectOpenError(TCsvDataSet& ds, const std::string& name) {
    try {
        ds.Open();
        FAIL() << "opened";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to access selected file \"" + name + "\"!");
    }
    EXPECT_FALSE(ds.Active());
}

TEST(CsvDataSet, OpensTheCacheListNewestFirst) {
    TCsvDataSet ds;
    OpenAsCacheList(ds, Fixture("text_cache_list.csv"));
    // The fixture holds four records, and all six header specs become fields.
    EXPECT_EQ(ds.RecordCount(), 4);
    EXPECT_EQ(ds.SortField(), 1);
    EXPECT_EQ(ds.FieldCount(), 6);
    EXPECT_EQ(ds.FieldDefs()[0].Size, 1024);
    EXPECT_EQ(ds.FieldByName("Post Attempts").DataType(), TFieldType::ftInteger);
    EXPECT_EQ(ds.FieldByName("File Date").DataType(), TFieldType::ftFloat);
    EXPECT_TRUE(ds.FieldByName("File Date").IsIndexField());
    EXPECT_EQ(ds.RecNo(), 1);
    EXPECT_EQ(ds.FieldByName("File Name").AsString(), "story a.txt");
    std::vector<double> dates;
    for (ds.First(); !ds.Eof(); ds.Next()) dates.push_back(ds.FieldByName("File Date").AsFloat());
    // is_sorted over the reversed range is ascending from the end, so forward order is descending.
    // Equal dates pass too.
    EXPECT_TRUE(std::is_sorted(dates.rbegin(), dates.rend()));
    ds.Close();
    EXPECT_FALSE(ds.Active());
}

// A file with only the header line opens. It is active with no records: RecNo is 0, First and Next
// stay at Eof, and a field reads as an empty string.
TEST(CsvDataSet, HeaderOnlyOpensEmpty) {
    TCsvDataSet ds;
    OpenAsCacheList(ds, Fixture("text_cache_empty.csv"));
    EXPECT_TRUE(ds.Active());
    EXPECT_TRUE(ds.Eof());
    EXPECT_EQ(ds.RecNo(), 0);
    ds.First();
    EXPECT_TRUE(ds.Eof());
    ds.Next();
    EXPECT_TRUE(ds.Eof());
    EXPECT_EQ(ds.FieldByName("File Name").AsString(), "");
}

// A missing file, an empty file and a file with a zero byte in the middle all fail with the same
// message. An empty line list fails too.
TEST(CsvDataSet, OpenFailuresNameTheFile) {
    pwtest::TempDir dir;
    TCsvDataSet ds;
    ds.SetFileName(dir.file("missing.csv"));
    ExpectOpenError(ds, dir.file("missing.csv"));
    ds.SetFileName(dir.write("empty.csv", ""));
    ExpectOpenError(ds, dir.file("empty.csv"));
    ds.SetFileName(Fixture("nul_middle.csv"));
    ExpectOpenError(ds, Fixture("nul_middle.csv"));
    ds.SetFileName("");
    EXPECT_THROW(ds.OpenFromLines({}), EDatabaseError);
    EXPECT_FALSE(ds.Active());
    // The lines are used up by this opening. After Close, Open has no file name and no lines, so
    // it throws.
    ds.OpenFromLines({"Name", "a"});  // lines serve one opening only
    ds.Close();
    EXPECT_THROW(ds.Open(), EDatabaseError);
}

// The lines carry only the first two items. Field 0 is File Name and field 1 is File Date; the
// dates 2, 3, 1 give the file order b, c, a.
TEST(CsvDataSet, SortFieldAndDirectionWhileOpen) {
    TCsvDataSet ds;
    ds.OpenFromLines({kTextHeader, "b,2", "c,3", "a,1"});
    EXPECT_EQ(Names(ds), (std::vector<std::string>{"b", "c", "a"}));
    ds.SetSortField(0);
    EXPECT_EQ(Names(ds), (std::vector<std::string>{"a", "b", "c"}));
    // Seven is beyond the six fields, so it is ignored. -5 below is ignored as well, while -1 is
    // accepted as file order.
    ds.SetSortField(7);  // beyond the six fields: order and value unchanged
    EXPECT_EQ(ds.SortField(), 0);
    EXPECT_EQ(Names(ds), (std::vector<std::string>{"a", "b", "c"}));
    ds.SetSortField(-5);
    EXPECT_EQ(ds.SortField(), 0);
    ds.SetDecending(true);
    EXPECT_EQ(Names(ds), (std::vector<std::string>{"c", "b", "a"}));
    // Reversed file order: b, c, a becomes a, c, b.
    ds.SetSortField(-1);  // file order, reversed while descending
    EXPECT_EQ(Names(ds), (std::vector<std::string>{"a", "c", "b"}));
    ds.SetDecending(false);
    EXPECT_EQ(Names(ds), (std::vector<std::string>{"b", "c", "a"}));

    // The cursor stays on its record through a re-sort.
    ds.SetSortField(0);
    // In ascending name order, c is record 3. After switching to descending, the same record is
    // first, so RecNo becomes 1.
    ds.Locate("File Name", {std::string("c")});
    ds.SetDecending(true);
    EXPECT_EQ(ds.FieldByName("File Name").AsString(), "c");
    EXPECT_EQ(ds.RecNo(), 1);
}

// Sorted on File Date, descending, before opening: dates 10, 20 and 30 give new, mid, old.
TEST(CsvDataSet, PostingAChangedSortValueMovesTheRecordAndTheCursorFollows) {
    TCsvDataSet ds;
    ds.SetDecending(true);
    ds.SetSortField(1);
    ds.OpenFromLines({kTextHeader, "old,10", "mid,20", "new,30"});
    EXPECT_EQ(Names(ds), (std::vector<std::string>{"new", "mid", "old"}));
    ds.Last();
    ds.Edit();
    // Raising old's date from 10 to 40 makes it the highest date. Post moves it to the top, and
    // the cursor follows it to RecNo 1.
    ds.FieldByName("File Date").SetAsFloat(40);
    ds.Post();
    EXPECT_EQ(ds.RecNo(), 1);
    EXPECT_EQ(ds.FieldByName("File Name").AsString(), "old");
    EXPECT_EQ(Names(ds), (std::vector<std::string>{"old", "new", "mid"}));

    ds.Append();
    ds.FieldByName("File Name").SetAsString("newest");
    ds.FieldByName("File Date").SetAsFloat(50);
    // Date 50 is above every other date, so the appended record lands at position 1. Date 1 below
    // lands at position 5, the last.
    ds.Post();
    EXPECT_EQ(ds.RecNo(), 1);
    ds.Append();
    ds.FieldByName("File Name").SetAsString("oldest");
    ds.FieldByName("File Date").SetAsFloat(1);
    ds.Post();
    EXPECT_EQ(ds.RecNo(), 5);
    EXPECT_EQ(Names(ds), (std::vector<std::string>{"newest", "old", "new", "mid", "oldest"}));
    EXPECT_TRUE(ds.Modified());
}

// The three lines give names only. The other five fields are missing and read as zero or empty.
TEST(CsvDataSet, DeletingTheLastRecordLeavesTheCursorOnTheNewLast) {
    TCsvDataSet ds;
    ds.OpenFromLines({kTextHeader, "a", "b", "c"});
    ds.Last();
    // Deleting the last record moves the cursor back to the new last record, b at RecNo 2.
    // Deleting the first record leaves the cursor on the record that followed it.
    ds.Delete();
    EXPECT_EQ(ds.RecordCount(), 2);
    EXPECT_EQ(ds.RecNo(), 2);
    EXPECT_EQ(ds.FieldByName("File Name").AsString(), "b");
    ds.First();
    ds.Delete();
    EXPECT_EQ(ds.FieldByName("File Name").AsString(), "b");
    ds.Delete();
    EXPECT_TRUE(ds.IsEmpty());
    EXPECT_EQ(ds.RecNo(), 0);
}

// The file is written on Close only when every condition holds: not read-only, auto-save on, and a
// posted change. Each case lists readOnly, autoSave, modify and whether the file changes.
TEST(CsvDataSet, ClosingSavesOnlyWhenModifiedAndAllowed) {
    struct Case {
        bool readOnly, autoSave, modify, saved;
    };
    const Case cases[] = {{false, true, true, true},
                          {true, true, true, false},
                          {false, false, true, false},
                          {false, true, false, false}};
    for (const auto& c : cases) {
        pwtest::TempDir dir;
        // Six items, the last an empty string, so the line ends with a comma. Lines end in CR LF.
        const std::string original = kTextHeader + "\r\na.txt,1,10,0,0,\r\n";
        const std::string path = dir.write("list.csv", original);
        TCsvDataSet ds;
        ds.SetReadOnly(c.readOnly);
        ds.SetAutoSave(c.autoSave);
        OpenAsCacheList(ds, path);
        if (c.modify) {
            ds.Edit();
            ds.FieldByName("Post Attempts").SetAsInteger(2);
            ds.Post();
        }
        ds.Close();
        EXPECT_EQ(dir.read("list.csv") != original, c.saved) << c.readOnly << c.autoSave << c.modify;
        if (c.saved) {
            // Only Post Attempts changes, from 0 to 2. The empty last item is still written as a
            // trailing comma.
            EXPECT_EQ(dir.read("list.csv"), kTextHeader + "\r\na.txt,1,10,2,0,\r\n");
        }
    }
}

// The view copies the list's records but sorts them itself, on field 0, so quote"d.txt comes first
// by name. Its edit and delete stay in the view. The view is read-only and the list is never
// modified, so the file keeps its bytes.
TEST(CsvDataSet, ACopyFromAnotherDataSetIsIndependent) {
    pwtest::TempDir dir;
    const std::string original = pw::ReadFileBytes(Fixture("text_cache_list.csv"));
    const std::string path = dir.write("list.csv", original);
    TCsvDataSet list;
    OpenAsCacheList(list, path);
    TCsvDataSet view;
    view.SetFileName(path);
    view.SetReadOnly(true);
    view.SetSortField(0);
    view.OpenFromDataSet(list);
    EXPECT_EQ(view.RecordCount(), 4);
    EXPECT_EQ(view.FieldByName("File Name").AsString(), "quote\"d.txt");
    view.Edit();
    view.FieldByName("File Name").SetAsString("edited");
    view.Post();
    view.Delete();
    view.Close();
    EXPECT_EQ(list.RecordCount(), 4);
    EXPECT_EQ(Names(list)[0], "story a.txt");
    list.Close();
    EXPECT_EQ(dir.read("list.csv"), original);

    TCsvDataSet closed;
    // Copying from a dataset that was never opened throws.
    EXPECT_THROW(view.OpenFromDataSet(closed), EDatabaseError);
}

TEST(CsvDataSet, StringSizesAndPersistentFields) {
    TCsvDataSet ds;
    // Strings are limited to 1024 characters: 1000 characters are kept whole, and 1100 are cut to
    // 1024.
    ds.OpenFromLines({kTextHeader, std::string(1000, 'a') + ",1", std::string(1100, 'b') + ",2"});
    ds.First();
    EXPECT_EQ(ds.FieldByName("File Name").AsString().size(), 1000u);
    ds.Next();
    EXPECT_EQ(ds.FieldByName("File Name").AsString(), std::string(1024, 'b'));
    ds.Close();

    // The text list's fields as the main window declares them: XMLAudioLink
    // is 200 in the dataset and 1024 in the table; the smaller size is used.
    TCsvDataSet list;
    // Fields added before opening limit the dataset to these four, so FieldCount is 4, not 6. A
    // declared size smaller than the header's wins.
    list.AddField("File Name", TFieldType::ftString, 1024);
    list.AddField("File Date", TFieldType::ftFloat);
    list.AddField("Post Attempts", TFieldType::ftInteger);
    auto& link = list.AddField("XMLAudioLink", TFieldType::ftString, 200);
    list.OpenFromLines({kTextHeader, "a,1,0,0,0," + std::string(300, 'x')});
    // The table holds 300 x's; the field shows the first 200.
    EXPECT_EQ(link.AsString(), std::string(200, 'x'));
    list.Edit();
    link.SetAsString(std::string(500, 'y'));
    list.Post();
    // LineText(1) is the first record line after the header. The 500 y's were cut to 200 before
    // reaching the table.
    EXPECT_EQ(list.Table()->LineText(1), "a,1,0,0,0," + std::string(200, 'y'));
    EXPECT_EQ(list.FieldCount(), 4);
}

TEST(CsvDataSet, BookmarksLookupAndErrors) {
    TCsvDataSet ds;
    ds.OpenFromLines({kTextHeader, "a.txt,1,10,0,0", "B.TXT,2,20,1,5", "c.txt,3,30,3,0"});
    ds.SetRecNo(2);
    // A bookmark names a record, not a position. It still finds B.TXT after First, and it fails
    // once that record is deleted.
    const auto mark = ds.GetBookmark();
    ds.First();
    ds.GotoBookmark(mark);
    EXPECT_EQ(ds.FieldByName("File Name").AsString(), "B.TXT");
    ds.Delete();
    try {
        ds.GotoBookmark(mark);
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Bookmark not found");
    }
    // The search ignores case: C.TXT finds c.txt. The values come back in the order of the
    // semicolon list, typed by field: int32 for N, double for F.
    const auto found = ds.Lookup("File Name", {std::string("C.TXT")}, "Post Attempts;File Size");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(std::get<std::int32_t>(found[0]), 3);
    EXPECT_EQ(std::get<double>(found[1]), 30.0);
    // B.TXT was deleted above, so nothing matches.
    EXPECT_TRUE(ds.Lookup("File Name", {std::string("b.txt")}, "File Size").empty());
    EXPECT_TRUE(ds.Locate("File Size", {30.0}));
    // After the deletion, c.txt is the second record.
    EXPECT_EQ(ds.RecNo(), 2);

    ds.Edit();
    // Integer text is read strictly, so a word cannot be stored in an N field.
    EXPECT_THROW(ds.FieldByName("Post Attempts").SetAsString("three"), EDatabaseError);
    ds.Cancel();
    ds.Close();
    // SaveToFile writes nothing when the dataset is closed.
    EXPECT_EQ(ds.SaveToFile("/nonexistent/x.csv"), false);
}

TEST(CsvDataSet, ReopeningAssignsIdsAnewAndAppliesTheSortAgain) {
    pwtest::TempDir dir;
    const std::string path = dir.write("l.csv", kTextHeader + "\r\nx,1\r\ny,3\r\nz,2\r\n");
    TCsvDataSet ds;
    ds.SetFileName(path);
    ds.SetSortField(1);
    ds.SetDecending(true);
    ds.Open();
    // Dates 1, 3, 2 sorted descending give y, z, x.
    EXPECT_EQ(Names(ds), (std::vector<std::string>{"y", "z", "x"}));
    ds.Append();
    ds.FieldByName("File Name").SetAsString("w");
    ds.FieldByName("File Date").SetAsFloat(2.5);
    ds.Post();
    ds.Close();  // saved in its sorted order
    // Lines are written in the current sort order. The appended w comes out with all six items,
    // while y, z and x keep their original two-item text.
    EXPECT_EQ(dir.read("l.csv"), kTextHeader + "\r\ny,3\r\nw,2.5,0,0,0,\r\nz,2\r\nx,1\r\n");
    ds.Open();
    EXPECT_EQ(Names(ds), (std::vector<std::string>{"y", "w", "z", "x"}));
    // Each opening numbers the lines again from 1.
    EXPECT_EQ(ds.Table()->LineId(1), 1);
}

TEST(CsvDataSet, SaveToFileWritesTheTableWhileOpen) {
    pwtest::TempDir dir;
    TCsvDataSet ds;
    // A closed dataset saves nothing and returns false.
    EXPECT_FALSE(ds.SaveToFile(dir.file("x.csv")));
    ds.OpenFromLines({"Name", "a"});
    EXPECT_TRUE(ds.SaveToFile(dir.file("x.csv")));
    // The header and each record are written as lines ending in CR LF.
    EXPECT_EQ(dir.read("x.csv"), "Name\r\na\r\n");
}

}  // namespace
