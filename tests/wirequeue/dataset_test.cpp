/*
 * Tests a read-only dataset view over a wire queue file. It covers opening errors, the nine-field
 * layout, newest-first and oldest-first navigation, bookmarks that carry only the item id,
 * filtering by date, words and category, refreshing after other writers change the file, and the
 * body blob stream. Most tests build the FiveToNine fixture, which writes nine items through an
 * updater, drops the four oldest and points the dataset at the file; each test then opens the
 * dataset itself. Appends and drops made through separate updater streams act as other writers,
 * and an open dataset sees them only after Refresh.
 */
#include <gtest/gtest.h>

#include "queue_fixture.h"
#include "wirequeue/wire_dataset.h"

using namespace wqtest;

namespace {

// Every fixture item is stamped on this one day, so Date fields compare to it exactly and times
// are added as fractions of a day.
const double kDay = pw::EncodeDate(2026, 3, 10);

// A queue file holding ids 5 to 9 (four items dropped), one per hour from 05:00.
struct FiveToNine {
    QueueFile q{100, 2000};
    TWireDataSet ds;

    // Odd ids get bodies ending in "fire" and even ids "flood", and only id 6 has category '?';
    // the filter and field tests rely on this split. The header is written after the four drops,
    // before the dataset is given the file name.
    FiveToNine() {
        pw::FileStream f(q.path, pw::FileOpenMode::ReadWrite);
        TWireStreamUpdater u;
        u.Open(&f);
        u.SetFlushBetweenSteps(false);
        for (int i = 1; i <= 9; ++i) {
            // Item i is stamped at i:00, so the remaining ids 5 to 9 sit at 05:00 to 09:00 and
            // keyword "Title i" names its id.
            auto item = Item("body of item " + std::to_string(i) + (i % 2 ? " fire" : " flood"),
                             "Title " + std::to_string(i), kDay + pw::EncodeTime(i, 0, 0),
                             i == 6 ? '?' : 'A', '1');
            u.Append(&item);
        }
        for (int i = 0; i < 4; ++i) u.RemoveOldest();
        u.Store().WriteHeader();
        ds.SetQueueFileName(q.path);
    }
    // Reads the current record, so it reports wherever the last navigation call left the cursor.
    std::int32_t Id() { return ds.FieldByName("Id").AsInteger(); }
    // 0.9 of a day is 21:36, which makes the appended item the newest (id 10). It is written
    // through its own stream, so an open dataset does not count it until Refresh.
    void AppendOne(const std::string& body) {
        auto item = Item(body, "late", kDay + 0.9);
        ASSERT_EQ(AppendDirect(q.path, item), 0);
    }
};

// Returns the EDatabaseError message thrown by Open, or an empty string when Open succeeds; other
// exception types pass through.
std::string ErrorOf(TWireDataSet& ds) {
    try {
        ds.Open();
    } catch (const pw::EDatabaseError& e) {
        return e.what();
    }
    return "";
}

}  // namespace

// A missing file and a file of 4000 'x' bytes fail with different messages that each name the
// path. In both cases the dataset stays inactive and reports zero records.
TEST(WireDataSet, OpeningErrors) {
    pwtest::TempDir dir;
    TWireDataSet ds;
    ds.SetQueueFileName(dir.file("missing.logfile"));
    EXPECT_EQ(ErrorOf(ds), "Unable to locate selected wire queue " + dir.file("missing.logfile") + "!");
    EXPECT_FALSE(ds.Active());
    ds.SetQueueFileName(dir.write("junk.logfile", std::string(4000, 'x')));
    EXPECT_EQ(ErrorOf(ds), "Unable to open selected wire queue " + dir.file("junk.logfile") + "!");
    EXPECT_FALSE(ds.Active());
    EXPECT_EQ(ds.RecordCount(), 0);
}

// String sizes follow the item's short-string capacities (63 for keywords, 31 for source and
// version, 1 for category and priority), FieldNo is 1-based and every field is Required. After
// Open the current record is id 9, the newest.
TEST(WireDataSet, FieldsInOrder) {
    FiveToNine f;
    f.ds.Open();
    struct Want {
        const char* name;
        pw::TFieldType type;
        int size;
    } want[] = {{"Id", pw::TFieldType::ftInteger, 0},   {"KeyWords", pw::TFieldType::ftString, 63},
                {"Source", pw::TFieldType::ftString, 31}, {"Version", pw::TFieldType::ftString, 31},
                {"Category", pw::TFieldType::ftString, 1}, {"Priority", pw::TFieldType::ftString, 1},
                {"Date", pw::TFieldType::ftDate, 0},      {"Time", pw::TFieldType::ftTime, 0},
                {"Body", pw::TFieldType::ftMemo, 0}};
    ASSERT_EQ(f.ds.FieldDefs().size(), 9u);
    for (size_t i = 0; i < 9; ++i) {
        const auto& def = f.ds.FieldDefs()[i];
        EXPECT_EQ(def.Name, want[i].name);
        EXPECT_EQ(def.DataType, want[i].type) << def.Name;
        EXPECT_EQ(def.Size, want[i].size) << def.Name;
        EXPECT_EQ(def.FieldNo, static_cast<int>(i) + 1);
        EXPECT_TRUE(def.Required);
    }
    EXPECT_EQ(f.ds.FieldByName("KeyWords").AsString(), "Title 9");
    EXPECT_EQ(f.ds.FieldByName("Source").AsString(), "SRC");
    EXPECT_EQ(f.ds.FieldByName("Version").AsString(), "V1");
    EXPECT_EQ(f.ds.FieldByName("Category").AsString(), "A");
    EXPECT_EQ(f.ds.FieldByName("Priority").AsString(), "1");
    EXPECT_EQ(f.ds.FieldByName("Date").AsDateTime(), kDay);
    EXPECT_DOUBLE_EQ(f.ds.FieldByName("Time").AsDateTime(), pw::EncodeTime(9, 0, 0));
    EXPECT_EQ(f.ds.FieldByName("Body").AsString(), "body of item 9 fire");
    // From id 9, three steps newest first reach id 6, the only item with category '?'.
    f.ds.Next();
    f.ds.Next();
    f.ds.Next();
    EXPECT_EQ(f.Id(), 6);
    EXPECT_EQ(f.ds.FieldByName("Category").AsString(), "?");
}

// Records run newest first by default, so RecNo 1 is id 9 and Last is id 5. Prior on the first
// record sets Bof without moving, and Next past the last record sets Eof.
TEST(WireDataSet, NewestFirstAndOldestFirst) {
    FiveToNine f;
    f.ds.Open();
    EXPECT_EQ(f.ds.RecordCount(), 5);
    EXPECT_EQ(f.Id(), 9);
    EXPECT_EQ(f.ds.RecNo(), 1);
    f.ds.Prior();
    EXPECT_TRUE(f.ds.Bof());
    EXPECT_EQ(f.Id(), 9);
    f.ds.Next();
    EXPECT_EQ(f.Id(), 8);
    EXPECT_EQ(f.ds.RecNo(), 2);
    f.ds.Last();
    EXPECT_EQ(f.Id(), 5);
    f.ds.Next();
    EXPECT_TRUE(f.ds.Eof());
    f.ds.SetRecNo(3);
    EXPECT_EQ(f.Id(), 7);

    // RecNo stays 3 because id 7 is the middle of five records and holds position 3 in either
    // order. After the switch, Next moves toward newer ids.
    f.ds.SetOldestFirst(true);  // stays on id 7
    EXPECT_EQ(f.Id(), 7);
    EXPECT_EQ(f.ds.RecNo(), 3);
    f.ds.Next();
    EXPECT_EQ(f.Id(), 8);
    f.ds.First();
    EXPECT_EQ(f.Id(), 5);
    f.ds.Last();
    EXPECT_EQ(f.Id(), 9);
    f.ds.SetOldestFirst(false);
    EXPECT_EQ(f.Id(), 9);

    pw::TRecordBuffer row;
    // Newest first, row 5 is id 5, the oldest. Values[0] holds the Id field, and the cursor stays
    // on id 9.
    ASSERT_TRUE(f.ds.ReadRecord(5, row));  // grids read rows without moving
    EXPECT_EQ(std::get<std::int32_t>(row.Values[0]), 5);
    EXPECT_EQ(f.Id(), 9);
    // A case-insensitive Locate matches the stored keyword "Title 6" and moves the cursor there.
    EXPECT_TRUE(f.ds.Locate("KeyWords", {std::string("title 6")}, pw::loCaseInsensitive));
    EXPECT_EQ(f.Id(), 6);
}

// A bookmark is 16 bytes from which WireBookmarkId recovers the id. Setting byte 8 to 2 makes it
// name the dropped id 2, so GotoBookmark throws and BookmarkValid rejects it.
TEST(WireDataSet, BookmarksAreIdsOnly) {
    FiveToNine f;
    f.ds.Open();
    f.ds.Next();
    const pw::TBookmark at8 = f.ds.GetBookmark();
    ASSERT_EQ(at8.size(), 16u);
    EXPECT_EQ(WireBookmarkId(at8), 8);
    f.ds.Last();
    f.ds.GotoBookmark(at8);
    EXPECT_EQ(f.Id(), 8);
    pw::TBookmark gone = at8;
    gone[8] = 2;  // id 2 was dropped
    EXPECT_THROW(f.ds.GotoBookmark(gone), pw::EDatabaseError);
    EXPECT_FALSE(f.ds.BookmarkValid(gone));
    EXPECT_TRUE(f.ds.BookmarkValid(at8));
}

// The window covers all of kDay and the search keeps only "fire" bodies, that is ids 5, 7 and 9.
// Because id 8 is not in the result, the cursor moves to the first filtered record, id 9. Turning
// the filter off keeps the current record (7) when it is still present.
TEST(WireDataSet, FilterKeepsOrMovesTheActiveRecord) {
    FiveToNine f;
    f.ds.Open();
    f.ds.Next();  // id 8 ("flood")
    auto& filter = f.ds.Filter();
    filter.FirstDateTime = kDay;
    filter.FinalDateTime = kDay + 1;
    filter.SearchText = {"fire"};  // odd ids
    f.ds.SetFiltered(true);
    EXPECT_TRUE(f.ds.Filtered());
    EXPECT_EQ(f.ds.RecordCount(), 3);
    EXPECT_EQ(f.Id(), 9);  // 8 is not in the result: the first record, newest first
    f.ds.Next();
    EXPECT_EQ(f.Id(), 7);
    f.ds.SetFiltered(false);
    EXPECT_EQ(f.Id(), 7);  // kept
    EXPECT_EQ(f.ds.RecordCount(), 5);

    // A default filter has both date-times at 0, which gives an empty window, so no record passes.
    // Close also clears Filtered.
    filter = TWireDataSetFilter{};  // wsm_NONE with both date-times 0
    f.ds.SetFiltered(true);
    EXPECT_EQ(f.ds.RecordCount(), 0);
    EXPECT_TRUE(f.ds.IsEmpty());
    f.ds.Close();
    EXPECT_FALSE(f.ds.Filtered());
}

// A filter set while the dataset is closed is applied by Open. The window 06:00 to 08:00 keeps ids
// 6, 7 and 8, every keyword contains "title", and newest first puts the cursor on id 8.
TEST(WireDataSet, FilterRequestedWhileClosedAppliesOnOpening) {
    FiveToNine f;
    f.ds.Filter().TimeMode = wsm_ABSOLUTE;
    f.ds.Filter().FirstDateTime = kDay + pw::EncodeTime(6, 0, 0);
    f.ds.Filter().FinalDateTime = kDay + pw::EncodeTime(8, 0, 0);
    f.ds.Filter().SearchTitle = {"title"};
    f.ds.SetFiltered(true);
    EXPECT_TRUE(f.ds.Filtered());
    f.ds.Open();
    EXPECT_TRUE(f.ds.Filtered());
    EXPECT_EQ(f.ds.RecordCount(), 3);
    EXPECT_EQ(f.Id(), 8);
}

// Relative span = days + hours/24 = 1 + 6/24 = 1.25. The title entries are parsed as one word
// list: DEPOT is required, DRILL is excluded and FIRE is plain. ToText writes required, excluded,
// then plain words, upper-cased. Only titles are searched, so SearchBody stays false.
TEST(WireDataSet, QueryFromFilterSettings) {
    TWireDataSetFilter filter;
    filter.TimeMode = wsm_RELATIVE;
    filter.RelativeDaysBack = 1;
    filter.RelativeHoursBack = 6;
    filter.Categories = "AB";
    filter.SearchTitle = {"fire;+depot", "-drill"};
    const auto q = filter.BuildQuery();
    EXPECT_TRUE(q.Relative);
    EXPECT_FALSE(q.Absolute);
    EXPECT_DOUBLE_EQ(q.SpanDays, 1.25);
    EXPECT_EQ(q.Categories, "AB");
    EXPECT_TRUE(q.SearchKeyWords);
    EXPECT_FALSE(q.SearchBody);
    EXPECT_EQ(q.KeyWords.ToText(), "+DEPOT;-DRILL;FIRE");
}

// An append through another stream leaves the count at 5 until Refresh. After Refresh the cursor
// stays on id 8 and the new id 10 comes first.
TEST(WireDataSet, RefreshShowsAppendsAndSurvivesDrops) {
    FiveToNine f;
    f.ds.Open();
    f.ds.Next();  // id 8
    f.AppendOne("new");
    EXPECT_EQ(f.ds.RecordCount(), 5);
    f.ds.Refresh();
    EXPECT_EQ(f.ds.RecordCount(), 6);
    EXPECT_EQ(f.Id(), 8);
    f.ds.First();
    EXPECT_EQ(f.Id(), 10);
    f.ds.Last();  // id 5, then it is dropped by another writer
    {
        pw::FileStream w(f.q.path, pw::FileOpenMode::ReadWrite);
        TWireStreamUpdater u;
        ASSERT_EQ(u.Open(&w), 0);
        ASSERT_EQ(u.RemoveOldest(), 0);
        ASSERT_EQ(u.Store().WriteHeader(), 0);
    }
    // The current record (id 5) has been dropped, so Refresh places the cursor on id 6, the oldest
    // remaining item, which the test calls position 0.
    f.ds.Refresh();
    EXPECT_EQ(f.ds.RecordCount(), 5);
    EXPECT_EQ(f.Id(), 6);  // the record at position 0
}

// The view refuses Insert, Edit and Delete. The body blob reads at most its 1000 bytes and accepts
// no writes. A seek past the end returns -1, and the read that follows returns nothing.
TEST(WireDataSet, ReadOnlyAndBodyStream) {
    FiveToNine f;
    f.AppendOne(std::string(1000, 'b'));
    f.ds.Open();
    EXPECT_FALSE(f.ds.CanModify());
    EXPECT_THROW(f.ds.Insert(), pw::EDatabaseError);
    EXPECT_THROW(f.ds.Edit(), pw::EDatabaseError);
    EXPECT_THROW(f.ds.Delete(), pw::EDatabaseError);
    EXPECT_EQ(f.ds.RecordCount(), 6);
    auto blob = f.ds.CreateBlobStream(f.ds.FieldByName("Body"));
    ASSERT_EQ(blob->Size(), 1000);
    std::string read(1200, '\0');
    EXPECT_EQ(blob->Read(read.data(), 1200), 1000);
    EXPECT_EQ(read.substr(0, 1000), std::string(1000, 'b'));
    EXPECT_EQ(blob->Write("x", 1), 0);
    EXPECT_EQ(blob->Seek(-10, pw::SeekOrigin::End), 990);
    EXPECT_EQ(blob->Read(read.data(), 100), 10);
    EXPECT_EQ(blob->Seek(5, pw::SeekOrigin::End), -1);
    EXPECT_EQ(blob->Read(read.data(), 100), 0);
    EXPECT_EQ(f.ds.FieldByName("Body").AsString().size(), 1000u);
}

// The extra 0.4 ms is rounded away, so Time holds exactly 10:11:12.345 while AsString shows whole
// seconds only. Date is the day part alone.
TEST(WireDataSet, TimeIsRoundedToTheMillisecond) {
    QueueFile q;
    const double when = kDay + pw::EncodeTime(10, 11, 12, 345) + 0.4 / pw::kMSecsPerDay;
    auto item = Item("x", "k", when);
    ASSERT_EQ(AppendDirect(q.path, item), 0);
    TWireDataSet ds;
    ds.SetQueueFileName(q.path);
    ds.Open();
    EXPECT_EQ(ds.FieldByName("Date").AsDateTime(), kDay);
    EXPECT_DOUBLE_EQ(ds.FieldByName("Time").AsDateTime(), pw::EncodeTime(10, 11, 12, 345));
    EXPECT_EQ(ds.FieldByName("Time").AsString(), "10:11:12");
}

// After reading "ll" the position is 4, so seeking back 1 from the current position gives 3. After
// the rejected negative seek the next read returns nothing rather than continuing from 3. Seeking
// exactly to the end (5) is allowed and reads nothing.
TEST(TextBlobStream, ReadsAndSeeks) {
    TTextBlobStream s("hello");
    char buf[8];
    EXPECT_EQ(s.Seek(2, pw::SeekOrigin::Beginning), 2);
    EXPECT_EQ(s.Read(buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "ll");
    EXPECT_EQ(s.Seek(-1, pw::SeekOrigin::Current), 3);
    EXPECT_EQ(s.Seek(-1, pw::SeekOrigin::Beginning), -1);
    EXPECT_EQ(s.Read(buf, 8), 0);
    EXPECT_EQ(s.Seek(5, pw::SeekOrigin::Beginning), 5);
    EXPECT_EQ(s.Read(buf, 8), 0);
}

// The main window's use: the log file made at start-up, one item per cycle,
// the Cycle Log page browsing it newest first.
TEST(WireDataSet, CycleLogRoundTrip) {
    // 16028300 is the fixture Layout size for 320 slots and 320 × (32768/512 + 1) = 20800 blocks:
    // 140 + 168×320 + 768×20800.
    pwtest::TempDir dir;
    const std::string log = dir.file("plumwire.logfile");
    ASSERT_EQ(CreateWireQueueFile(log, 320, 32768), 16028300);
    for (int cycle = 1; cycle <= 3; ++cycle) {
        TWireTransferObject item;
        item.Category = 'A';
        item.Priority = '1';
        item.SetKeyWords(WireQueueTitle("Log Tuesday 08-1" + std::to_string(cycle)));
        item.SetSource("DER_IZU");
        item.SetBody(" Starting text file replication\r\ncycle " + std::to_string(cycle) + "\r\n");
        item.DateTime = pw::Now();
        ASSERT_TRUE(AppendToWireQueue(log, &item, true));
    }
    TWireDataSet ds;
    ds.SetQueueFileName(log);
    // SetActive(true) opens the dataset like Open does. Newest first, the current record is cycle
    // 3, the last appended.
    ds.SetActive(true);
    EXPECT_EQ(ds.RecordCount(), 3);
    EXPECT_EQ(ds.FieldByName("KeyWords").AsString(), "Log Tuesday 08-13");
    EXPECT_EQ(ds.FieldByName("Body").AsString(), " Starting text file replication\r\ncycle 3\r\n");
    // Items are stamped with Now when appended, so the date part lies within a day of today.
    EXPECT_NEAR(ds.FieldByName("Date").AsDateTime(), pw::DateOf(pw::Now()), 1.0);  // stamped now
    ds.SetActive(false);
    EXPECT_FALSE(ds.Active());
}
