// A damaged cycle-log file is evidence: cycles go on and post their stories,
// but the file is neither replaced by a new one nor grown by entries, and the
// Cycle Log page says it cannot read it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/capture_engine.h"
#include "app/monitor_pages.h"
#include "app_fixture.h"
#include "platform/files.h"
#include "support/wirestore_server.h"

namespace {

// Each title gives a story distinct from the others, so every cycle below finds exactly one new
// item to post.
std::string Story(const std::string& title) {
    return "\x01" "ZCZC\r\nA " + title + "\r\n" + title + " happened today, and people talked about it at length.\r\n"
           "More text follows for the body of the story.\r\nNNNN\r\n";
}

// The feed directory and the store server are shared by all cases, so stored items pile up from
// one case to the next.
class DamagedCycleLog : public testing::Test, public apptest::HomeFixture {
protected:
    pwtest::TempDir feed;
    pwtest::WireStoreServer store;
};

TEST_F(DamagedCycleLog, IsNeitherReplacedNorGrownAndThePageSaysItCannotBeRead) {
    // Built under another home, so writing these entries leaves the fixture's own log file
    // untouched.
    const std::string good = [&] {
        // A sound log of a few entries, cut short in its last entry.
        pwtest::TempDir other;
        pwtest::ScopedEnv env("PLUMWIRE_HOME", other.path().c_str());
        apptest::RecordingView view;
        TCaptureEngine engine(&view);
        engine.StartUp();
        for (int i = 0; i < 3; ++i) engine.WriteCycleLogEntry("Entry " + std::to_string(i));
        return pw::ReadFileBytes(engine.LogFileName);
    }();
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"damaged/logfile-1", pw::ReadFileBytes(pwtest::TestDataPath("damaged/logfile-1"))},
        {"damaged/logfile-2", pw::ReadFileBytes(pwtest::TestDataPath("damaged/logfile-2"))},
        {"a log cut short", good.substr(0, good.size() / 2)},
        {"a log of zero bytes", ""},
    };
    // This is a running total across cases because the store is shared: after the four cases of
    // two cycles each, it should hold eight items.
    int story = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The bytes must be in place before StartUp, so the engine meets the damaged file from its
        // first step.
        pw::WriteFileAtomically(LogPath(), c.bytes);
        WriteConfig("UseFtp=0\r\nBaseUrl=" + feed.path() + "/\r\nWireStorePort=" + store.portText() +
                    "\r\nConnectTimeOut=5\r\nDataTimeout=5\r\nDownloadAudio=0\r\n");
        apptest::RecordingView view;
        TCaptureEngine engine(&view);
        engine.StartUp();
        for (int cycle = 0; cycle < 2; ++cycle) {
            feed.write("s" + std::to_string(story) + ".txt", Story("S" + std::to_string(story)));
            ++story;
            ASSERT_TRUE(apptest::RunCycle(engine, view));
            EXPECT_TRUE(view.Has("Posting to wire completed."));
        }
        EXPECT_EQ(store.itemFiles().size(), static_cast<size_t>(story));
        // A byte-for-byte match shows the file was neither replaced nor appended to; in the
        // zero-byte case the file must still be empty.
        EXPECT_TRUE(pw::ReadFileBytes(LogPath()) == c.bytes) << "the log file was changed";

        TMonitorPages pages(engine);
        try {
            pages.PageControl1Change(TMonitorPage::CycleLog);
            ADD_FAILURE() << "the damaged log opened";
        } catch (const std::exception& e) {
            // The error must name the log file's path, so the page tells which file it cannot
            // read.
            EXPECT_NE(std::string(e.what()).find(LogPath()), std::string::npos) << e.what();
        }
        // After the failed open, the page's data set must stay closed.
        EXPECT_FALSE(pages.WireDataSet1().Active());
    }
}

}  // namespace
