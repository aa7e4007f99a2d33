// The dataset base, driven through the in-memory dataset of the test support.

#include "platform/dataset.h"

#include <memory>

#include <gtest/gtest.h>

#include "support/memory_dataset.h"

namespace {

using pw::TDataSet;
using pw::TFieldType;
using pw::TFieldValue;
using pw::TGetMode;
using pw::TGetResult;
using pw::TRecordBuffer;
using pwtest::TMemoryDataSet;

// Records every data event in arrival order and notes the destroy notice. It is declared outside
// the dataset's scope in the observer test, so it can still be read after the dataset is gone.
class Recorder : public pw::TDataSetObserver {
public:
    std::vector<pw::TDataEvent> events;
    bool destroyed = false;
    void DataEvent(TDataSet&, pw::TDataEvent e) override { events.push_back(e); }
    void DataSetDestroyed(TDataSet&) override { destroyed = true; }
};

std::vector<std::string> Names(TDataSet& ds) {
    std::vector<std::string> out;
    for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(ds.FieldByName("name").AsString());
    return out;
}

TEST(DataSet, WalksForwardAndBackwardWithEofAndBof) {
    TMemoryDataSet ds;
    ds.AddRow("a", 1, 1.5);
    ds.AddRow("b", 2, 2.5);
    ds.AddRow("c", 3, 3.5);
    ds.Open();
    EXPECT_EQ(ds.State(), pw::TDataSetState::dsBrowse);
    // Right after Open, the cursor is on the first record and Bof is true.
    EXPECT_TRUE(ds.Bof());
    EXPECT_FALSE(ds.Eof());
    EXPECT_EQ(Names(ds), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(ds.Eof());
    EXPECT_EQ(ds.FieldByName("Name").AsString(), "c");  // stays on the last record
    // RecNo is 1-based, so the third record reports 3.
    EXPECT_EQ(ds.RecNo(), 3);

    ds.Last();
    std::vector<std::string> back;
    for (; !ds.Bof(); ds.Prior()) back.push_back(ds.Fields(0).AsString());
    EXPECT_EQ(back, (std::vector<std::string>{"c", "b", "a"}));
    // The loop above stopped at record 1. MoveBy(5) can only move 2 records, to the last one, and
    // returns the count it actually moved.
    EXPECT_EQ(ds.MoveBy(5), 2);
    EXPECT_EQ(ds.RecNo(), 3);
    ds.SetRecNo(2);
    EXPECT_EQ(ds.FieldByName("Count").AsInteger(), 2);
    ds.SetRecNo(9);  // out of range: nothing
    EXPECT_EQ(ds.RecNo(), 2);
}

TEST(DataSet, EmptyDataSetIsEofAtOnceAndReadsZeroValues) {
    TMemoryDataSet ds;
    ds.Open();
    // With no rows, Eof and Bof are both true at once, so a First-to-Eof loop runs zero times.
    EXPECT_TRUE(ds.Eof());
    EXPECT_TRUE(ds.Bof());
    EXPECT_TRUE(ds.IsEmpty());
    EXPECT_EQ(ds.RecNo(), 0);
    // With no current record, fields read as null, and a numeric field reads as 0.
    EXPECT_TRUE(ds.FieldByName("Name").IsNull());
    EXPECT_EQ(ds.FieldByName("Count").AsInteger(), 0);
    EXPECT_THROW(ds.Delete(), pw::EDatabaseError);
}

TEST(DataSet, EditInsertPostCancelAndDelete) {
    TMemoryDataSet ds;
    ds.AddRow("a", 1, 0);
    ds.AddRow("b", 2, 0);
    ds.Open();
    EXPECT_THROW(ds.FieldByName("Name").SetAsString("x"), pw::EDatabaseError);  // browse

    ds.Edit();
    ds.FieldByName("Name").SetAsString("changed");
    EXPECT_EQ(ds.FieldByName("Name").AsString(), "changed");
    // Cancel discards the edit buffer, and the field reads the row's original value again.
    ds.Cancel();
    EXPECT_EQ(ds.FieldByName("Name").AsString(), "a");

    ds.Edit();
    ds.FieldByName("Count").SetAsString("42");
    ds.FieldByName("Amount").SetAsString("2.25");
    ds.Post();
    EXPECT_EQ(ds.rows[0].values[1], TFieldValue(std::int32_t{42}));
    EXPECT_EQ(ds.FieldByName("Amount").AsFloat(), 2.25);

    ds.Insert();
    EXPECT_EQ(ds.State(), pw::TDataSetState::dsInsert);
    // A record being inserted starts blank, and its string field reads as empty.
    EXPECT_EQ(ds.FieldByName("Name").AsString(), "");
    ds.FieldByName("Name").SetAsString("new");
    ds.Next();  // moving posts the insert first
    EXPECT_EQ(ds.RecordCount(), 3);
    // The memory dataset places the inserted row last. Here it was inserted while on "a", yet it
    // ends up after "b".
    EXPECT_EQ(Names(ds), (std::vector<std::string>{"a", "b", "new"}));

    ds.Last();
    ds.Delete();
    EXPECT_EQ(ds.RecordCount(), 2);
    // Deleting the last record moves the cursor to the record that is now last.
    EXPECT_EQ(ds.FieldByName("Name").AsString(), "b");  // the new last record
}

TEST(DataSet, BadValuesAndReadOnlyDataSetsAreRefused) {
    TMemoryDataSet ds;
    ds.AddRow("a", 1, 0);
    ds.Open();
    ds.Edit();
    // Trailing characters after the number are refused, not ignored.
    EXPECT_THROW(ds.FieldByName("Count").SetAsString("12x"), pw::EDatabaseError);
    EXPECT_THROW(ds.FieldByName("Amount").SetAsString("abc"), pw::EDatabaseError);
    // 1e12 is beyond the int32_t range, so it is refused rather than truncated.
    EXPECT_THROW(ds.FieldByName("Count").SetAsFloat(1e12), pw::EDatabaseError);
    EXPECT_THROW(ds.FieldByName("Nope"), pw::EDatabaseError);
    ds.Cancel();

    TMemoryDataSet ro;
    // readOnly must be set before Open. Edit, Insert and Delete then throw, and the row count
    // stays 1.
    ro.readOnly = true;
    ro.AddRow("a", 1, 0);
    ro.Open();
    EXPECT_THROW(ro.Edit(), pw::EDatabaseError);
    EXPECT_THROW(ro.Insert(), pw::EDatabaseError);
    EXPECT_THROW(ro.Delete(), pw::EDatabaseError);
    EXPECT_EQ(ro.RecordCount(), 1);
}

TEST(DataSet, PersistentFieldsBindByNameAndReadTheSmallerSize) {
    TMemoryDataSet ds;
    ds.AddRow("abcdefghij", 7, 0);
    // Fields added before Open are persistent, so Open binds them to the dataset's columns by
    // name, ignoring case, instead of creating default fields.
    auto& name = ds.AddField("NAME", TFieldType::ftString, 4);
    ds.AddField("count", TFieldType::ftInteger);
    ds.Open();
    EXPECT_FALSE(ds.DefaultFields());
    EXPECT_EQ(ds.FieldCount(), 2);
    // The field was declared with size 4, so it reads only the first 4 of the 10 stored
    // characters.
    EXPECT_EQ(name.AsString(), "abcd");
    // FieldNo is the 1-based position of the bound column.
    EXPECT_EQ(name.FieldNo(), 1);
    ds.Edit();
    name.SetAsString("0123456789");
    ds.Post();
    // A 10-character write is stored cut to the field's size of 4.
    EXPECT_EQ(std::get<std::string>(ds.rows[0].values[0]), "0123");
    ds.Close();
    EXPECT_EQ(ds.FieldCount(), 2);  // persistent fields outlive the open

    // A definition field declared larger than the dataset's: the dataset's size wins.
    TMemoryDataSet small;
    small.nameSize = 3;
    small.AddRow("abcdef", 0, 0);
    auto& big = small.AddField("Name", TFieldType::ftString, 1024);
    small.Open();
    small.Edit();
    big.SetAsString("xyzxyz");
    // The effective size is the smaller of the two, min(1024, 3) = 3, so "xyzxyz" is cut to "xyz".
    EXPECT_EQ(big.AsString(), "xyz");
    small.Cancel();

    TMemoryDataSet missing;
    missing.AddField("Other", TFieldType::ftString, 4);
    // A persistent field with no column of that name makes Open throw and leaves the dataset
    // inactive.
    EXPECT_THROW(missing.Open(), pw::EDatabaseError);
    EXPECT_FALSE(missing.Active());

    TMemoryDataSet mismatch;
    mismatch.AddField("Count", TFieldType::ftString, 4);
    EXPECT_THROW(mismatch.Open(), pw::EDatabaseError);
    EXPECT_FALSE(mismatch.Active());
    mismatch.ClearFields();
    mismatch.AddField("Count", TFieldType::ftAutoInc);  // an integer of another kind binds
    EXPECT_NO_THROW(mismatch.Open());
}

TEST(DataSet, FailedOpenLeavesItClosed) {
    TMemoryDataSet ds;
    ds.failOpen = true;
    EXPECT_THROW(ds.Open(), pw::EDatabaseError);
    EXPECT_FALSE(ds.Active());
    // A failed Open creates no fields.
    EXPECT_EQ(ds.FieldCount(), 0);
    // Navigation on an inactive dataset throws.
    EXPECT_THROW(ds.First(), pw::EDatabaseError);
}

TEST(DataSet, DestroyingAnOpenDataSetKeepsAnEventHandlersErrorInside) {
    auto ds = std::make_unique<TMemoryDataSet>();
    ds->AddRow("a", 1, 0);
    ds->Open();
    int calls = 0;
    ds->BeforeClose = [&](TDataSet&) {
        ++calls;
        throw pw::EDatabaseError("refused");
    };
    // An exception from BeforeClose aborts Close and leaves the dataset active.
    EXPECT_THROW(ds->Close(), pw::EDatabaseError);
    EXPECT_TRUE(ds->Active());
    ds.reset();  // the destructor closes and must not let the error out
    // The destructor runs BeforeClose a second time and swallows its exception, so two calls are
    // counted and reset() does not throw.
    EXPECT_EQ(calls, 2);
}

TEST(DataSet, LocateLookupAndBookmarks) {
    TMemoryDataSet ds;
    ds.AddRow("Alpha", 1, 1.5);
    ds.AddRow("beta", 2, 2.5);
    ds.AddRow("Beta", 3, 2.5);
    ds.Open();

    EXPECT_TRUE(ds.Locate("Name", {std::string("BETA")}, pw::loCaseInsensitive));
    EXPECT_EQ(ds.RecNo(), 2);
    EXPECT_TRUE(ds.Locate("Name", {std::string("Beta")}));
    EXPECT_EQ(ds.RecNo(), 3);
    // Fields are separated by ';' and matched against values in the same order. A partial key lets
    // "al" match as a prefix of "Alpha".
    EXPECT_TRUE(ds.Locate("name;amount", {std::string("al"), 1.5}, pw::loCaseInsensitive | pw::loPartialKey));
    EXPECT_EQ(ds.RecNo(), 1);
    EXPECT_FALSE(ds.Locate("Count", {std::int32_t{9}}));
    // A failed Locate leaves the cursor where it was.
    EXPECT_EQ(ds.RecNo(), 1);

    const auto b = ds.GetBookmark();
    ds.Last();
    // Lookup returns the listed fields of the first matching record. Amount 2.5 first matches
    // "beta", at record 2.
    auto found = ds.Lookup("Amount", {2.5}, "Name;Count");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], TFieldValue(std::string("beta")));
    EXPECT_EQ(ds.RecNo(), 3);  // Lookup leaves the cursor
    // With no match, Lookup returns an empty list.
    EXPECT_TRUE(ds.Lookup("Count", {std::int32_t{7}}, "Name").empty());

    EXPECT_TRUE(ds.BookmarkValid(b));
    ds.GotoBookmark(b);
    EXPECT_EQ(ds.FieldByName("Name").AsString(), "Alpha");
    ds.Delete();
    // Deleting the bookmarked record invalidates the bookmark, so GotoBookmark then throws.
    EXPECT_FALSE(ds.BookmarkValid(b));
    EXPECT_THROW(ds.GotoBookmark(b), pw::EDatabaseError);
}

TEST(DataSet, ObserversHearChangesAndDisabledControlsDeferThem) {
    Recorder rec;
    {
        TMemoryDataSet ds;
        ds.AddObserver(&rec);
        ds.AddRow("a", 1, 0);
        ds.Open();
        // Open ends its notifications with a layout change.
        EXPECT_EQ(rec.events.back(), pw::TDataEvent::deLayoutChange);
        rec.events.clear();
        ds.DisableControls();
        ds.Edit();
        ds.FieldByName("Count").SetAsInteger(5);
        ds.Post();
        // While controls are disabled, no events reach observers, however many changes are made.
        EXPECT_TRUE(rec.events.empty());
        ds.EnableControls();
        // EnableControls delivers exactly one event for the deferred changes rather than replaying
        // each one.
        ASSERT_EQ(rec.events.size(), 1u);
        rec.events.clear();
        ds.Insert();
        ds.Post();
        EXPECT_EQ(rec.events.back(), pw::TDataEvent::deDataSetChange);
    }
    // Leaving the block destroys the dataset, which notifies every observer still registered.
    EXPECT_TRUE(rec.destroyed);
}

}  // namespace
