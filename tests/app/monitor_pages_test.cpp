// The "Cached Entries" and "Cycle Log" pages without widgets: the squeezed
// story, the date text, the snapshot of the text file list newest first, and
// the log reopened on every switch to its page.

#include "app/monitor_pages.h"

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "platform/datetime.h"
#include "platform/files.h"

namespace {

using Lines = std::vector<std::string>;

// The cases pin the rule: each run of blank lines collapses to one line, the last (lowest) of the
// run, so a blank holding a control character wins over plain spaces above it. Runs at the start
// or the end are shortened, not removed.
TEST(SqueezeEmptyLines, EveryRunShrinksToItsLowestLine) {
    const std::pair<Lines, Lines> cases[] = {
        // Three empty lines between paragraphs and two at the end.
        {{"First", "", "", "", "Second", "", ""}, {"First", "", "Second", ""}},
        // Lines of spaces and control characters count as empty; the lowest of a run stays.
        {{"a", " ", "\t", "  \x01", "b"}, {"a", "  \x01", "b"}},
        {{"", "", "a"}, {"", "a"}},
        {{"", "", ""}, {""}},
        {{"a", "", "b", "", "c"}, {"a", "", "b", "", "c"}},
        {{}, {}},
        // A 1252 letter above 127 is text, not blank.
        {{"", "\xe9", ""}, {"", "\xe9", ""}},
    };
    // SqueezeEmptyLines works in place, so each case squeezes a copy; the input is printed on
    // failure to name the failing case.
    for (const auto& [input, expected] : cases) {
        Lines lines = input;
        SqueezeEmptyLines(lines);
        EXPECT_EQ(lines, expected) << testing::PrintToString(input);
    }
}

// Day zero prints as the base date shown; a value with no time part gives the date alone, and any
// time of day adds hours, minutes and seconds, as 14:05:07 does here.
TEST(ViewListFileDateGetText, ShortDateAndLongTimeWithoutMidnight) {
    EXPECT_EQ(ViewListFileDateGetText(0), "1899-12-30");
    EXPECT_EQ(ViewListFileDateGetText(pw::EncodeDate(2024, 3, 9)), "2024-03-09");
    EXPECT_EQ(ViewListFileDateGetText(pw::EncodeDateTime(2024, 3, 9, 14, 5, 7)), "2024-03-09 14:05:07");
}

// Each refused name (empty, a dot entry, a parent step, a subfolder with either separator, or a
// missing file) must return false and leave the caller's lines as they were; only a plain name
// inside the folder loads, and its run of two CRLF blank lines squeezes to one.
TEST(LoadCachedStory, RefusesNamesOutsideTheFolderAndKeepsLinesOnFailure) {
    pwtest::TempDir dir;
    dir.write("story.txt", "Title\r\n\r\n\r\nBody\r\n");
    dir.write("sub/inner.txt", "x");
    const std::string folder = dir.path() + "/";
    Lines lines{"kept"};
    for (const char* bad : {"", ".", "..", "../story.txt", "sub/inner.txt", "sub\\inner.txt", "missing.txt"}) {
        EXPECT_FALSE(LoadCachedStory(folder, bad, lines)) << bad;
        EXPECT_EQ(lines, Lines{"kept"});
    }
    ASSERT_TRUE(LoadCachedStory(folder, "story.txt", lines));
    EXPECT_EQ(lines, (Lines{"Title", "", "Body"}));
}

// The two callbacks stand in for the widgets, so each test reads what the pages would show. memo
// and logBody start as "untouched" so a test can tell a callback that never ran from one that
// cleared them.
class MonitorPages : public testing::Test, protected apptest::HomeFixture {
protected:
    apptest::RecordingView view;
    TCaptureEngine form{&view};
    TMonitorPages pages{form};
    Lines memo{"untouched"};
    std::string logBody = "untouched";
    // Counts story callbacks, so a test can prove a step showed nothing at all.
    int memoShows = 0;

    void SetUp() override {
        pages.OnShowStory = [this](const Lines& lines) {
            memo = lines;
            ++memoShows;
        };
        pages.OnShowLogBody = [this](const std::string& body) { logBody = body; };
    }

    // A story in the text cache with a given modification day (UTC).
    void CacheStory(const std::string& name, const std::string& text, int day) {
        // The file time is set in UTC, so the newest-first order comes from days 1, 2 and 3,
        // whatever order the files were written in.
        const std::string path = home.write("DataCache/" + name, text);
        ASSERT_TRUE(pw::SetFileTimesUtc(path, pw::EncodeDateTime(2024, 5, day, 10, 0, 0)));
    }

    std::vector<std::string> ViewListNames() {
        std::vector<std::string> names;
        TCsvDataSet& list = pages.ViewList();
        // Walks from the first record to the end of the dataset, so the cursor is left past the
        // last record when this returns.
        for (list.First(); !list.Eof(); list.Next()) names.push_back(list.FieldByName("File Name").AsString());
        return names;
    }
};

// Files are written b, a, c but dated 2, 3, 1, so the expected order a, b, c shows sorting by
// time, not by name or by write order. The list file is read first so it can be compared once the
// page has been used.
TEST_F(MonitorPages, CachedEntriesShowANewestFirstCopyAndTheSqueezedStory) {
    CacheStory("b.txt", "Middle\r\n\r\n\r\nstory\r\n", 2);
    CacheStory("a.txt", "Newest\r\n\r\n\r\n\r\ntext\r\n\r\n\r\n", 3);
    CacheStory("c.txt", "Oldest\r\n", 1);
    form.StartUp();
    const std::string listBefore = pw::ReadFileBytes(form.TextCacheListFileName);

    // The switch opens a read-only copy, newest first, and shows the current story: a.txt's blank
    // runs squeeze to Newest, "", text, "".
    pages.PageControl1Change(TMonitorPage::CachedEntries);
    ASSERT_TRUE(pages.ViewList().Active());
    EXPECT_TRUE(pages.ViewList().ReadOnly());
    EXPECT_EQ(pages.ViewList().FieldByName("File Name").AsString(), "a.txt");
    EXPECT_EQ(memo, (Lines{"Newest", "", "text", ""}));
    EXPECT_EQ(ViewListNames(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));

    // Browsing moves the memo along.
    pages.ViewList().First();
    pages.ViewList().Next();
    EXPECT_EQ(memo, (Lines{"Middle", "", "story"}));

    // A story that left the cache leaves the memo as it was.
    ASSERT_TRUE(pw::DeleteFile(TextCache() + "c.txt"));
    // The count is saved so the move onto the deleted c.txt can be shown to call the story
    // callback zero times.
    const int shows = memoShows;
    pages.ViewList().Next();
    EXPECT_EQ(pages.ViewList().FieldByName("File Name").AsString(), "c.txt");
    EXPECT_EQ(memoShows, shows);
    EXPECT_EQ(memo, (Lines{"Middle", "", "story"}));

    // The copy is never written back, and the original list keeps its order.
    pages.PageControl1Change(TMonitorPage::Activity);
    pages.ViewList().Close();
    EXPECT_EQ(pw::ReadFileBytes(form.TextCacheListFileName), listBefore);
    EXPECT_EQ(memo, Lines{});  // closed: the memo is emptied
}

// The open list is a snapshot: after b.txt is cached and the engine syncs its list, the page still
// shows only a.txt until the next switch reopens it with b.txt, day 2, first.
TEST_F(MonitorPages, CachedEntriesIsASnapshotUntilTheNextSwitch) {
    CacheStory("a.txt", "A\r\n", 1);
    form.StartUp();
    pages.PageControl1Change(TMonitorPage::CachedEntries);
    EXPECT_EQ(ViewListNames(), std::vector<std::string>{"a.txt"});

    CacheStory("b.txt", "B\r\n", 2);
    form.SyncTextList();
    EXPECT_EQ(ViewListNames(), std::vector<std::string>{"a.txt"});
    pages.PageControl1Change(TMonitorPage::CachedEntries);
    EXPECT_EQ(ViewListNames(), (std::vector<std::string>{"b.txt", "a.txt"}));
}

// With no settings file in the fresh home, the only entry after start-up is "Program Started", and
// its body carries the warning about the settings file; the page opens it newest first and
// unfiltered.
TEST_F(MonitorPages, CycleLogReopensOnEverySwitchAndShowsTheNewestEntry) {
    form.StartUp();
    pages.PageControl1Change(TMonitorPage::CycleLog);
    TWireDataSet& log = pages.WireDataSet1();
    ASSERT_TRUE(log.Active());
    EXPECT_FALSE(log.OldestFirst());
    EXPECT_FALSE(log.Filtered());
    log.First();
    EXPECT_EQ(log.FieldByName("KeyWords").AsString(), "Program Started");
    EXPECT_NE(logBody.find("could not be accessed or is invalid!"), std::string::npos);

    // Leaving the page closes the log and clears the shown body, so the next switch must read the
    // file again.
    pages.PageControl1Change(TMonitorPage::Activity);
    EXPECT_FALSE(log.Active());
    EXPECT_EQ(logBody, "");

    // One logged line and a written entry make a second entry; its body is that single line with
    // the leading space the first line of a cycle gets, ended by CRLF.
    form.Log("a line of the next cycle");
    form.WriteCycleLogEntry("Second Entry");
    pages.PageControl1Change(TMonitorPage::CycleLog);
    log.First();
    EXPECT_EQ(log.RecordCount(), 2);
    EXPECT_EQ(log.FieldByName("KeyWords").AsString(), "Second Entry");
    EXPECT_EQ(logBody, " a line of the next cycle\r\n");
    log.Next();
    EXPECT_EQ(log.FieldByName("KeyWords").AsString(), "Program Started");

    // Leaving for Cached Entries closes the log too.
    pages.PageControl1Change(TMonitorPage::CachedEntries);
    EXPECT_FALSE(log.Active());
}

// With the log file deleted the switch throws, naming the file in the message, and the dataset is
// left closed.
TEST_F(MonitorPages, MissingLogFileLeavesThePageEmpty) {
    form.StartUp();
    ASSERT_TRUE(pw::DeleteFile(form.LogFileName));
    try {
        pages.PageControl1Change(TMonitorPage::CycleLog);
        FAIL() << "opening a missing log file succeeded";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to locate selected wire queue " + form.LogFileName + "!");
    }
    EXPECT_FALSE(pages.WireDataSet1().Active());
}

}  // namespace
