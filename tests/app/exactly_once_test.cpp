// Every story reaches the wire store once, whatever happens: a lost reply
// after "Post:Now" leaves the story unconfirmed (never posted again by
// itself), Post again posts it once more, a file that leaves the cache and
// comes back unchanged is not posted again, nor is what a deleted list held;
// and the cache journal that makes each step durable replays and tolerates
// a cut-off end.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "app/cache_journal.h"
#include "app/posted_memory.h"
#include "app_fixture.h"
#include "platform/files.h"
#include "support/temp_dir.h"
#include "support/wirestore_server.h"

namespace {

// A plain-text story in the agency's format: routing line, title line (the
// posted item's key words), category line, an empty line and the body.
std::string Story(const std::string& title, const std::string& extra = "") {
    std::string routing = "ZCZC 0100";
    routing.resize(88, ' ');
    return routing + "\r\n" + title + "\r\nVADNWS2 TEST STORY\r\n\r\n" + title +
           " happened today, and people talked about it at length.\r\n" + extra + "NNNN\r\n";
}

class ExactlyOnce : public testing::Test, public apptest::HomeFixture {
protected:
    pwtest::ScopedEnv allUsers{"ALLUSERSPROFILE", home.path().c_str()};
    pwtest::TempDir feed;
    std::unique_ptr<pwtest::WireStoreServer> store;
    apptest::RecordingView view;
    std::unique_ptr<TCaptureEngine> engine;

    void StartStore(std::vector<std::string> arguments = {}) {
        store = std::make_unique<pwtest::WireStoreServer>(std::move(arguments));
    }
    // A fresh engine on the home (the previous one shut down first).
    void StartEngine(const std::string& extraSettings = "") {
        engine.reset();
        WriteConfig("UseFtp=0\r\nBaseUrl=" + feed.path() + "/\r\nWireStorePort=" + store->portText() +
                    "\r\nConnectTimeOut=2\r\nDataTimeout=1\r\nDownloadAudio=0\r\n" + extraSettings);
        engine = std::make_unique<TCaptureEngine>(&view);
        engine->StartUp();
        engine->ServerSettings.RetryPauseMs = 0;
        ASSERT_TRUE(engine->CanRunCycle()) << (view.all.empty() ? "" : view.all.back());
    }
    void Cycle() { ASSERT_TRUE(apptest::RunCycle(*engine, view)); }

    // Stored copies by title (the key words' first word).
    std::map<std::string, int> Posted() const {
        std::map<std::string, int> out;
        for (const std::string& file : store->itemFiles()) {
            const std::string keyWords = store->readItem(file)["KeyWords"];
            ++out[keyWords.substr(0, keyWords.find(' '))];
        }
        return out;
    }
    apptest::CacheEntry Entry(const std::string& name) const {
        for (const apptest::CacheEntry& e : apptest::ReadCacheList(home.file("Qr4TextCacheList.csv")))
            if (e.name == name) return e;
        return {};
    }
};

TEST_F(ExactlyOnce, ALostReplyLeavesTheStoryUnconfirmedUntilPostedAgain) {
    // The store takes the item and never answers "Post:Now".
    StartStore({"--store-first", "--at", "Post:Now=silent"});
    feed.write("a.txt", Story("Alpha"));
    StartEngine();
    Cycle();
    EXPECT_EQ(Posted(), (std::map<std::string, int>{{"Alpha", 1}}));
    EXPECT_TRUE(view.Has(TCaptureEngine::UnconfirmedItemText("a.txt")));
    EXPECT_EQ(engine->Failures().Unconfirmed, 1);
    // The list file records it in a column today's reader knows: attempts
    // 254, not posted, so not pending.
    EXPECT_EQ(Entry("a.txt").attempts, TCaptureEngine::kUnconfirmedAttempts);
    EXPECT_EQ(Entry("a.txt").posted, 0);
    const std::vector<apptest::LogEntry> log = apptest::ReadLogEntries(LogPath());
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().body.find("is unconfirmed"), std::string::npos) << log.back().body;
    EXPECT_NE(log.back().body.find("\r\n1 item is unconfirmed: the wire store may or may not hold it.\r\n"),
              std::string::npos)
        << log.back().body;

    // Neither the next cycle nor a restart posts it again.
    Cycle();
    StartEngine();
    Cycle();
    EXPECT_EQ(Posted(), (std::map<std::string, int>{{"Alpha", 1}}));

    // Post again: the next cycle posts it once more (the store still drops
    // the reply, so it is unconfirmed again, and sent exactly once more).
    EXPECT_TRUE(engine->PostAgain({"A.TXT"}).empty());
    EXPECT_EQ(engine->PostAgain({"missing.txt"}), (std::vector<std::string>{"missing.txt"}));
    Cycle();
    Cycle();
    EXPECT_EQ(Posted(), (std::map<std::string, int>{{"Alpha", 2}}));
}

TEST_F(ExactlyOnce, PostAgainAlsoTakesPostedUnreadableAndFailedStories) {
    StartStore();
    feed.write("posted.txt", Story("Posted"));
    feed.write("short.txt", "too short");
    StartEngine();
    Cycle();
    ASSERT_EQ(Entry("short.txt").attempts, TCaptureEngine::kUnreadableAttempts);
    ASSERT_NE(Entry("posted.txt").posted, 0);
    // Both are tried once more by the next cycle, and only by that one.
    EXPECT_TRUE(engine->PostAgain({"posted.txt", "short.txt"}).empty());
    Cycle();
    EXPECT_EQ(Posted(), (std::map<std::string, int>{{"Posted", 2}}));
    EXPECT_GE(view.Find("Document \"short.txt\" is too short"), 0);
    EXPECT_EQ(Entry("short.txt").attempts, TCaptureEngine::kUnreadableAttempts);
    Cycle();
    EXPECT_EQ(store->itemFiles().size(), 2u);
}

TEST_F(ExactlyOnce, AFileThatComesBackUnchangedIsNotPostedAgainAChangedOneIs) {
    StartStore();
    feed.write("same.txt", Story("Same"));
    feed.write("changed.txt", Story("Changed"));
    feed.write("keep.txt", Story("Keep"));  // an empty cache would leave the list as it is
    StartEngine();
    Cycle();
    ASSERT_EQ(store->itemFiles().size(), 3u);

    // Both leave the feed (and so the cache) for a cycle...
    const std::string same = pw::ReadFileBytes(feed.file("same.txt"));
    pw::DeleteFile(feed.file("same.txt"));
    pw::DeleteFile(feed.file("changed.txt"));
    Cycle();
    EXPECT_EQ(apptest::ReadCacheList(home.file("Qr4TextCacheList.csv")).size(), 1u);
    // ...and come back, one unchanged, one changed under the same name and size.
    feed.write("same.txt", same);
    std::string changed = Story("Changed");
    changed[changed.size() - 8] = 'X';
    feed.write("changed.txt", changed);
    Cycle();
    EXPECT_EQ(Posted(), (std::map<std::string, int>{{"Same", 1}, {"Changed", 2}, {"Keep", 1}}));
    EXPECT_TRUE(view.Has("Cached file \"same.txt\" came back unchanged; it was handled before and is not posted again."));

    // The memory outlives a restart; with no retention (0 days) it forgets.
    pw::DeleteFile(feed.file("same.txt"));
    Cycle();
    feed.write("same.txt", same);
    StartEngine("PostedMemoryDays=0\r\n");
    Cycle();
    EXPECT_EQ(Posted(), (std::map<std::string, int>{{"Same", 2}, {"Changed", 2}, {"Keep", 1}}));
}

TEST_F(ExactlyOnce, ADeletedListDoesNotRepostWhatWasPosted) {
    StartStore();
    for (const char* name : {"a", "b", "c"}) feed.write(std::string(name) + ".txt", Story(std::string("Story") + name));
    StartEngine();
    Cycle();
    ASSERT_EQ(store->itemFiles().size(), 3u);
    engine.reset();
    ASSERT_TRUE(pw::DeleteFile(home.file("Qr4TextCacheList.csv")));
    StartEngine();
    Cycle();
    EXPECT_EQ(store->itemFiles().size(), 3u);
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) EXPECT_NE(Entry(name).posted, 0) << name;
}

TEST_F(ExactlyOnce, EachOutcomeIsInTheJournalBeforeTheListsAreFolded) {
    StartStore({"--delay-ms", "30"});
    for (int i = 0; i < 4; ++i) feed.write("s" + std::to_string(i) + ".txt", Story("Story " + std::to_string(i)));
    StartEngine();
    const std::string journal = home.file("Qr4CacheJournal.log");
    // Mid-run, the list file still holds no outcome while the journal holds
    // the finished ones, each with its attempt before it.
    engine->RunCycle();
    ASSERT_TRUE(apptest::WaitUntil([&] { return engine->PendingStories().size() <= 2; }));
    const TCacheJournal::TContents contents = TCacheJournal(journal).Read();
    int attempts = 0, done = 0;
    for (const TJournalRecord& r : contents.Records) {
        if (r.Step == TJournalStep::Attempt) ++attempts;
        if (r.Step == TJournalStep::Done) {
            ++done;
            EXPECT_EQ(r.Attempts, 1);
            EXPECT_NE(r.Hash, 0u);
        }
    }
    EXPECT_GE(done, 1);
    EXPECT_GE(attempts, done);
    for (const apptest::CacheEntry& e : apptest::ReadCacheList(home.file("Qr4TextCacheList.csv")))
        EXPECT_EQ(e.posted, 0) << e.name;
    ASSERT_TRUE(apptest::WaitUntil([&] { return !engine->PostingRunning(); }));
    // Folded at the end of the run: the lists hold everything, the journal nothing.
    EXPECT_EQ(pw::ReadFileBytes(journal), "");
    for (const apptest::CacheEntry& e : apptest::ReadCacheList(home.file("Qr4TextCacheList.csv")))
        EXPECT_NE(e.posted, 0) << e.name;
}

TEST(CacheJournal, RecordsSurviveTheirLineFormatAndDamageIsToldFromACutOffEnd) {
    pwtest::TempDir dir;
    const std::string path = dir.file("j.log");
    TJournalRecord a;
    a.Step = TJournalStep::Done;
    a.Audio = true;
    a.Name = "clip 1.mp2";
    a.Size = 123456789012;
    a.Attempts = 2;
    a.PostedDate = 46000.123456789;
    a.PostedId = 77;
    a.Hash = 0xfedcba9876543210ull;
    a.When = 46000.5;
    TJournalRecord b = a;
    b.Step = TJournalStep::Attempt;
    b.Audio = false;
    b.Name = "b.txt";
    TJournalRecord c = b;
    c.Name = "c.txt";
    const std::string la = FormatJournalLine(a), lb = FormatJournalLine(b), lc = FormatJournalLine(c);

    TJournalRecord back;
    ASSERT_TRUE(ParseJournalLine(la.substr(0, la.size() - 1), back));
    EXPECT_EQ(FormatJournalLine(back), la);

    std::string flipped = lb;
    flipped[20] ^= 1;  // one bit of a middle record
    struct Case {
        std::string name;
        std::string text;
        size_t records;
        bool cutOff;
        int damagedLine;
        std::vector<std::string> damagedNames;
    };
    const std::vector<Case> cases = {
        {"whole", la + lb + lc, 3, false, 0, {}},
        {"missing", "", 0, false, 0, {}},
        {"last record cut off", la + lb + lc.substr(0, 30), 2, true, 0, {}},
        {"last record without its end", la + lb + lc.substr(0, lc.size() - 1), 2, true, 0, {}},
        {"zeros after the end (a power cut)", la + lb + std::string(4096, '\0'), 2, true, 0, {}},
        {"a damaged record in the middle", la + flipped + lc, 2, false, 2, {"b.txt"}},
        {"a lost line end in the middle", la + lb.substr(0, lb.size() - 1) + lc, 1, false, 2, {"b.txt"}},
        {"a damaged last line with its end", la + lb + flipped, 2, false, 3, {"b.txt"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        pw::DeleteFile(path);
        if (k.name != "missing") dir.write("j.log", k.text);
        const TCacheJournal::TContents got = TCacheJournal(path).Read();
        EXPECT_EQ(got.Records.size(), k.records);
        EXPECT_EQ(got.CutOff, k.cutOff);
        EXPECT_EQ(got.DamagedLine, k.damagedLine);
        EXPECT_EQ(got.DamagedNames, k.damagedNames);
    }
}

TEST_F(ExactlyOnce, ADamagedJournalIsSetAsideAndWhatItNamesIsNotPostedAgainSilently) {
    StartStore();
    // Both stories are cached and listed (pending) by the start-up.
    ASSERT_TRUE(pw::ForceDirectories(TextCache()));
    for (const auto& [name, title] : {std::pair{"a.txt", "Alpha"}, std::pair{"b.txt", "Beta"}}) {
        feed.write(name, Story(title));
        pw::WriteFileAtomically(TextCache() + name, Story(title));
    }
    // A journal whose middle record is damaged: it named a story that was
    // being committed; the story after it was only attempted.
    TJournalRecord r;
    r.Step = TJournalStep::Attempt;
    r.Name = "a.txt";
    r.Size = static_cast<std::int64_t>(Story("Alpha").size());
    r.Attempts = 1;
    std::string text = FormatJournalLine(r);
    r.Step = TJournalStep::Committing;
    std::string damaged = FormatJournalLine(r);
    damaged[damaged.size() - 3] ^= 1;
    text += damaged;
    r.Step = TJournalStep::Failed;
    r.Name = "b.txt";
    r.Size = static_cast<std::int64_t>(Story("Beta").size());
    text += FormatJournalLine(r);
    home.write("Qr4CacheJournal.log", text);

    StartEngine();
    EXPECT_GE(view.Find("The cache journal \"" + home.file("Qr4CacheJournal.log") + "\" is damaged at line 2; it was set aside as \""), 0);
    EXPECT_EQ(Entry("a.txt").attempts, TCaptureEngine::kUnconfirmedAttempts);
    EXPECT_EQ(Entry("b.txt").attempts, TCaptureEngine::kUnconfirmedAttempts);
    Cycle();
    EXPECT_TRUE(store->itemFiles().empty());
    EXPECT_EQ(pw::ScanFolder(home.path(), "Qr4CacheJournal.damaged-*.log").files.size(), 1u);
}

}  // namespace
