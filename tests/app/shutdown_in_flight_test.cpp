// Shutting down while a story is being posted: ShutDown (what closing the
// window and SIGTERM end in) waits for the post in flight, records its
// outcome in the list, posts nothing more and counts no attempt for the
// stories left; a restart posts those, each once.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "app/capture_engine.h"
#include "app_fixture.h"
#include "support/wirestore_server.h"

namespace {

std::string Story(const std::string& title) {
    return "\x01" "ZCZC\r\nA " + title + "\r\n" + title + " happened today, and people talked about it at length.\r\n"
           "More text follows for the body of the story.\r\nNNNN\r\n";
}

class ShutdownInFlight : public testing::Test, public apptest::HomeFixture {
protected:
    pwtest::TempDir feed;

    std::map<std::string, apptest::CacheEntry> TextList() const {
        std::map<std::string, apptest::CacheEntry> out;
        for (const apptest::CacheEntry& e : apptest::ReadCacheList(home.file("Qr4TextCacheList.csv")))
            out[e.name] = e;
        return out;
    }
};

TEST_F(ShutdownInFlight, WaitsForThePostRecordsItsOutcomeAndPostsNoMore) {
    // Every reply waits: the post in flight is still running when the engine shuts down.
    pwtest::WireStoreServer store({"--delay-ms", "150"});
    for (int i = 0; i < 3; ++i) feed.write("s" + std::to_string(i) + ".txt", Story("S" + std::to_string(i)));
    WriteConfig("UseFtp=0\r\nBaseUrl=" + feed.path() + "/\r\nWireStorePort=" + store.portText() +
                "\r\nConnectTimeOut=5\r\nDataTimeout=5\r\nDownloadAudio=0\r\n");
    {
        apptest::RecordingView view;
        TCaptureEngine engine(&view);
        engine.StartUp();
        engine.RunCycle();
        ASSERT_TRUE(apptest::WaitUntil([&] { return view.Find("Posting item \"") >= 0; }));
        ASSERT_TRUE(engine.PostingRunning());
        EXPECT_TRUE(store.itemFiles().empty()) << "the post ended before the shut-down";

        engine.ShutDown();
        EXPECT_FALSE(engine.PostingRunning());
        EXPECT_TRUE(view.Has("Posting to wire items aborted."));
        ASSERT_EQ(store.itemFiles().size(), 1u);
        // Whatever was queued before runs now and changes nothing; a second shut-down neither.
        QCoreApplication::processEvents();
        engine.ShutDown();
        EXPECT_EQ(store.itemFiles().size(), 1u);
    }
    // The list holds what the store holds.
    int posted = 0;
    for (const auto& [name, entry] : TextList()) {
        if (entry.posted != 0) {
            ++posted;
            EXPECT_EQ(entry.attempts, 1) << name;
        } else {
            EXPECT_EQ(entry.attempts, 0) << name;
        }
    }
    EXPECT_EQ(posted, 1);

    // A restart posts the two left, each once.
    apptest::RecordingView view;
    TCaptureEngine engine(&view);
    engine.StartUp();
    ASSERT_TRUE(apptest::RunCycle(engine, view));
    std::map<std::string, int> keywords;
    for (const std::string& file : store.itemFiles()) ++keywords[store.readItem(file)["KeyWords"]];
    EXPECT_EQ(keywords.size(), 3u);
    for (const auto& [k, count] : keywords) EXPECT_EQ(count, 1) << k;
}

}  // namespace
