// The cache lists: start-up preparation, synchronisation with the cache
// folders, the pending rule and the bookkeeping of attempts.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "app/capture_engine.h"
#include "app/file_item_list.h"
#include "app_fixture.h"
#include "support/scoped_file_size_limit.h"
#include "platform/files.h"

namespace {

using apptest::RecordingView;

// Each test builds a fresh engine over the fixture's home folder. The view records every line the
// engine shows, in order, so the tests can check the log text as well as the files.
class CacheLists : public testing::Test, public apptest::HomeFixture {
protected:
    RecordingView view;
    std::unique_ptr<TCaptureEngine> window;

    // Audio downloads are switched off in the config. StartUp then prepares the folders, the lists
    // and the log, and synchronises both lists before any test step runs.
    void Start() {
        WriteConfig("DownloadAudio=0\r\n");
        window = std::make_unique<TCaptureEngine>(&view);
        window->StartUp();
    }
    // Creates a cached text file of exactly `size` bytes, so the byte totals in the log can be
    // worked out in advance.
    void Cache(const std::string& name, size_t size) { home.write("DataCache/" + name, std::string(size, 'x')); }
    // A text list with the given lines after the header.
    void WriteTextList(const std::vector<std::string>& lines) {
        std::string text = std::string(TCaptureEngine::kTextListHeader) + "\r\n";
        for (const std::string& l : lines) text += l + "\r\n";
        home.write("Qr4TextCacheList.csv", text);
    }
    // Walks the list the engine holds in memory, not the file on disk, in its current order.
    std::vector<std::string> Names() {
        std::vector<std::string> out;
        TCsvDataSet& list = window->TextCacheDataList();
        for (list.First(); !list.Eof(); list.Next()) out.push_back(list.FieldByName("File Name").AsString());
        return out;
    }
};

TEST_F(CacheLists, FirstStartCreatesFoldersListsAndTheLogFile) {
    Start();
    // Only the first lines are compared, so anything StartUp logs after the audio synchronisation
    // does not matter.
    const std::vector<std::string> expected = {
        "No log file was found, attempting to create new log file...",
        "Created new log file.",
        "Log file found.",
        "",
        "Text file cache folder does not exist!",
        "Text file cache folder created",
        "No list of text files posted was found, attempting to create new file list...",
        "Created new file list.",
        "List of text files posted was found and loaded. 0 text file entries in list",
        "",
        "Audio file cache folder does not exist!",
        "Audio file cache folder created",
        "No list of audio files posted was found, attempting to create new file list...",
        "Created new file list.",
        "List of audio files posted was found and loaded. 0 audio file entries in list",
        "",
        "Synchronizing text file list with contents of text file cache...",
        "Unable to find any cached files.",
        "No text files in the cache directory.",
        "",
        "Synchronizing Audio file list with contents of Audio file cache...",
        "Unable to find any cached files.",
        "No audio files in the cache directory.",
    };
    ASSERT_GE(view.all.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(view.all.begin(), view.all.begin() + expected.size()), expected);
    // A new list holds only its header line, ended by CRLF.
    EXPECT_EQ(home.read("Qr4TextCacheList.csv"), std::string(TCaptureEngine::kTextListHeader) + "\r\n");
    EXPECT_EQ(home.read("Qr4AudioCacheList.csv"), std::string(TCaptureEngine::kAudioListHeader) + "\r\n");
    // The new log file is checked for this exact size, not merely for being present.
    EXPECT_EQ(pw::ReadFileBytes(LogPath()).size(), 16028300u);
}

TEST_F(CacheLists, SynchronisationKeepsMatchesReplacesChangedSizesAndAddsNewFiles) {
    // Entries: A.TXT matches a.txt ignoring case; b.txt changed size; gone.txt left the cache.
    WriteTextList({"\"A.TXT\",45000,100,2,0,\"\"", "\"b.txt\",45001,100,1,45001.5,\"\"",
                   "\"gone.txt\",45002,7,0,0,\"\""});
    Cache("a.txt", 100);
    Cache("b.txt", 120);
    Cache("new.txt", 5);
    Start();
    // The sizes add up as 100 + 120 + 5 = 225, and the file count is padded to two digits.
    EXPECT_TRUE(view.Has("Found 03 text files in cache using a total of 225 bytes."));
    EXPECT_TRUE(view.Has("Text file list is synchronized, existing 1, deleted 2, added 2."));
    window->SelectPendingText();
    // A.TXT keeps its 2 attempts and stays pending; the new b.txt lost its posted mark.
    std::vector<std::string> pending = window->PendingStories();
    std::sort(pending.begin(), pending.end());
    EXPECT_EQ(pending, (std::vector<std::string>{"A.TXT", "b.txt", "new.txt"}));
    // The list on disk is the synchronised one.
    TCsvDataSet copy;
    copy.SetFileName(home.file("Qr4TextCacheList.csv"));
    copy.Open();
    EXPECT_EQ(copy.RecordCount(), 3);
}

TEST_F(CacheLists, ThePendingRuleAndTheBookkeeping) {
    // Pending means not posted and fewer than 3 attempts. two.txt (2 attempts) and fresh.txt (0)
    // qualify. three.txt (3 attempts) and posted.txt (which has a posted date) do not.
    WriteTextList({"\"two.txt\",45005,1,2,0,\"\"", "\"three.txt\",45004,1,3,0,\"\"",
                   "\"posted.txt\",45003,1,1,45003.5,\"\"", "\"fresh.txt\",45002,1,0,0,\"\""});
    for (const char* n : {"two.txt", "three.txt", "posted.txt", "fresh.txt"}) Cache(n, 1);
    Start();
    window->SelectPendingText();
    // two.txt's ordering value of 45005 beats fresh.txt's 45002, so two.txt comes first.
    EXPECT_EQ(window->PendingStories(), (std::vector<std::string>{"two.txt", "fresh.txt"}));  // newest first

    // The lookup ignores case, so "TWO.TXT" finds two.txt and raises its attempts from 2 to 3.
    window->CountTextAttempt("TWO.TXT");   // third failure: no longer pending
    window->MarkTextPosted("fresh.txt");
    window->MarkTextUnreadable("three.txt");
    window->CountTextAttempt("absent.txt");  // no entry: nothing happens
    window->SelectPendingText();
    EXPECT_TRUE(window->PendingStories().empty());
    TCsvDataSet& list = window->TextCacheDataList();
    ASSERT_TRUE(list.Locate("File Name", {pw::TFieldValue(std::string("fresh.txt"))}));
    // Marking fresh.txt as posted leaves it with one attempt and gives it a real posted date.
    EXPECT_EQ(list.FieldByName("Post Attempts").AsInteger(), 1);
    EXPECT_GT(list.FieldByName("Posted Date").AsFloat(), 40000);
    ASSERT_TRUE(list.Locate("File Name", {pw::TFieldValue(std::string("three.txt"))}));
    // An unreadable file is given 255 attempts, which keeps it far beyond the pending limit.
    EXPECT_EQ(list.FieldByName("Post Attempts").AsInteger(), 255);
}

TEST_F(CacheLists, DeletingTheLastEntryEndsTheWalkAndTheRestIsAdded) {
    // Newest first: z.txt is the last entry and its file is gone.
    WriteTextList({"\"y.txt\",45010,1,0,0,\"\"", "\"z.txt\",45000,1,0,0,\"\""});
    Cache("y.txt", 1);
    Cache("w.txt", 1);
    Start();
    EXPECT_TRUE(view.Has("Text file list is synchronized, existing 1, deleted 1, added 1."));
    std::vector<std::string> names = Names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"w.txt", "y.txt"}));
}

TEST_F(CacheLists, CountsAndBytesUseTheThousandsSeparator) {
    // The names run f10000 to f11233, all the same length. The first file has 1000000 - 1233 =
    // 998767 bytes and the other 1233 have one byte each, which makes exactly 1,000,000.
    for (int i = 0; i < 1234; ++i) Cache("f" + std::to_string(10000 + i) + ".txt", i == 0 ? 1000000 - 1233 : 1);
    Start();
    EXPECT_TRUE(view.Has("Found 1,234 text files in cache using a total of 1,000,000 bytes."));
}

TEST_F(CacheLists, NamesThatCannotBeUsedAreReportedAndLeftOut) {
    Cache("good.txt", 1);
    // This name holds a control character; only good.txt is expected to reach the list.
    Cache("bad\x01name.txt", 1);
    Start();
    EXPECT_TRUE(view.Has("Text file list is synchronized, existing 0, deleted 0, added 1."));
    // Only the start of the message is matched, because the bad name follows it.
    EXPECT_GE(view.Find("Cached file \"bad"), 0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"good.txt"}));
}

TEST_F(CacheLists, AListThatCannotBeSavedKeepsItsFileWhole) {
    WriteTextList({"\"kept.txt\",45000,1,1,45000.5,\"\""});
    Cache("kept.txt", 1);
    Start();
    // The saved file holds only kept.txt. Fifty more entries would make it far larger than the
    // limit set below.
    const std::string before = home.read("Qr4TextCacheList.csv");
    for (int i = 0; i < 50; ++i) Cache("more" + std::to_string(i) + ".txt", 1);
    // Clearing the view leaves only the lines of this one synchronisation to be searched.
    view.all.clear();
    {
        // Writes beyond a small size fail (as on a full disk).
        const pwtest::ScopedFileSizeLimit limit(before.size() + 10);
        // The synchronisation runs while the limit is in force, so saving the list fails.
        window->SyncTextList();
    }
    EXPECT_GE(view.Find("Unable to save file list to file \""), 0);
    // The failed save must leave the earlier file byte for byte as it was.
    EXPECT_EQ(home.read("Qr4TextCacheList.csv"), before);
    // The counts still reflect the list in memory, even though it could not be saved.
    EXPECT_TRUE(view.Has("Text file list is synchronized, existing 1, deleted 0, added 50."));
}

TEST(FileItemList, LooksNamesUpByTheCaseRule) {
    TFileItemList list;
    ASSERT_NE(list.AddOrGet("Story.TXT", "", false), nullptr);
    // An empty name is refused and returns null.
    EXPECT_EQ(list.AddOrGet("", "", false), nullptr);
    // Case is ignored by default, so the existing item comes back and nothing new is added.
    EXPECT_EQ(list.AddOrGet("story.txt", "", false), list.ItemAt(0));  // found, not added
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.IndexOfName("STORY.txt"), 0);
    list.CaseSensitive = true;
    EXPECT_EQ(list.IndexOfName("story.txt"), -1);
    EXPECT_EQ(list.IndexOfName("Story.TXT"), 0);
    list.AddOrGet("b", "key", false);
    // The name "zzz" matches nothing, yet index 1 is returned: item "b" is found by its key.
    EXPECT_EQ(list.FindItem("zzz", "key"), 1);
    list.DeleteAt(0);
    // An index past the end is ignored, so the count still drops only once, from 2 to 1.
    list.DeleteAt(7);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.IndexOfName("b"), 0);
    // Reading past the end gives null rather than failing.
    EXPECT_EQ(list.ItemAt(1), nullptr);
}

TEST(FileItemList, RefreshReadsTheFileOrMarksItMissing) {
    pwtest::TempDir dir;
    dir.write("here.txt", "12345");
    // The folder is passed with a trailing slash, and the items are looked up by name inside it.
    TFileItemList list(dir.path() + "/");
    // Passing true reads the file's size and modified time while the item is added.
    TFileItem* here = list.AddOrGet("here.txt", "", true);
    TFileItem* gone = list.AddOrGet("gone.txt", "", true);
    EXPECT_EQ(here->Size, 5);
    // Modified is a day count (NowUtc() - 1.0 is used for "a day ago"), so any current time is
    // well above 40000.
    EXPECT_GT(here->Modified, 40000);
    // A missing file is shown by a size of -1 and a time of 0.
    EXPECT_EQ(gone->Size, -1);
    EXPECT_EQ(gone->Modified, 0);
}

}  // namespace
