// The cycle timer drives the program: its firing runs a cycle, a firing that
// arrives during a cycle or a posting run starts nothing, and the headless
// service runs cycle after cycle on its own. The timer runs sped up (its test
// hook), so minutes pass in milliseconds.
#include <gtest/gtest.h>

#include <QTimer>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "app/capture_engine.h"
#include "app/headless_runner.h"
#include "app_fixture.h"
#include "support/wirestore_server.h"

namespace {

using apptest::RecordingView;

// A short plain-text story the agency parser accepts.
std::string Story(const std::string& title) {
    return "\x01" "ZCZC\r\nA " + title + "\r\n" + title + " happened today, and people talked about it at length.\r\n"
           "More text follows for the body of the story.\r\nNNNN\r\n";
}

int CountLines(const std::vector<std::string>& lines, const std::string& part) {
    int n = 0;
    for (const std::string& line : lines) n += line.find(part) != std::string::npos ? 1 : 0;
    return n;
}

// How many stored items carry each key-words value.
std::map<std::string, int> PostedKeyWords(const pwtest::WireStoreServer& store) {
    std::map<std::string, int> out;
    for (const std::string& file : store.itemFiles()) ++out[store.readItem(file)["KeyWords"]];
    return out;
}

const char* const kCycleStart = "Starting text file replication at ";

class CycleTimerTicks : public testing::Test, public apptest::HomeFixture {
protected:
    ~CycleTimerTicks() override { TCycleTimer::SetSpeedUpForTests(1); }

    pwtest::TempDir feed;
    RecordingView view;
    std::unique_ptr<TCaptureEngine> engine;

    std::string LocalSettings(const pwtest::WireStoreServer& store, const std::string& extra) const {
        return "UseFtp=0\r\nBaseUrl=" + feed.path() + "/\r\nWireStorePort=" + store.portText() +
               "\r\nConnectTimeOut=5\r\nDataTimeout=5\r\nDownloadAudio=0\r\n" + extra;
    }
    void Start(const std::string& settings) {
        WriteConfig(settings);
        engine = std::make_unique<TCaptureEngine>(&view);
        engine->StartUp();
        engine->ServerSettings.RetryPauseMs = 50;
    }
    bool Idle() const { return !engine->CycleRunning() && !engine->PostingRunning(); }
    void AddStories(int count) {
        for (int i = 0; i < count; ++i) feed.write("s" + std::to_string(i) + ".txt", Story("S" + std::to_string(i)));
    }
};

TEST_F(CycleTimerTicks, TheTimerFiringRunsACycleThatPostsWhatItFound) {
    pwtest::WireStoreServer store;
    AddStories(2);
    // Five minutes to the first automatic cycle pass in 30 ms.
    TCycleTimer::SetSpeedUpForTests(10000);
    Start(LocalSettings(store, "AutoStart=1\r\n"));
    ASSERT_TRUE(engine->CycleTimer().Running());
    EXPECT_EQ(CountLines(view.all, kCycleStart), 0);
    ASSERT_TRUE(apptest::WaitUntil([&] { return store.itemFiles().size() == 2; }));
    EXPECT_GE(CountLines(view.all, kCycleStart), 1);
    EXPECT_EQ(PostedKeyWords(store).size(), 2u);
}

TEST_F(CycleTimerTicks, ATickDuringACycleStartsNothing) {
    pwtest::WireStoreServer store;
    AddStories(3);
    Start(LocalSettings(store, "AutoStart=1\r\n"));
    // The tick arrives while the first download pumps the event loop.
    bool tickedDuringTheCycle = false;
    QTimer::singleShot(0, engine.get(), [&] {
        tickedDuringTheCycle = engine->CycleRunning();
        engine->CycleTimerTick();
    });
    view.all.clear();
    engine->CycleTimerTick();
    ASSERT_TRUE(apptest::WaitUntil([&] { return Idle(); }));
    EXPECT_TRUE(tickedDuringTheCycle);
    EXPECT_EQ(CountLines(view.all, kCycleStart), 1);
    EXPECT_EQ(CountLines(view.all, "Text file list is synchronized"), 1);
    const std::map<std::string, int> posted = PostedKeyWords(store);
    EXPECT_EQ(posted.size(), 3u);
    for (const auto& [keywords, count] : posted) EXPECT_EQ(count, 1) << keywords;
    EXPECT_TRUE(engine->CycleTimer().Running());
}

TEST_F(CycleTimerTicks, TicksDuringAPostingRunStartNothingAndTheTimerResumesAfterIt) {
    // Every reply waits, so the run takes several turns of the event loop.
    pwtest::WireStoreServer store({"--delay-ms", "30"});
    AddStories(3);
    Start(LocalSettings(store, "AutoStart=1\r\n"));
    view.all.clear();
    engine->CycleTimerTick();
    // The cycle is over and its posting run is under way, the timer off.
    ASSERT_FALSE(engine->CycleRunning());
    ASSERT_TRUE(engine->PostingRunning());
    EXPECT_FALSE(engine->CycleTimer().Running());
    int ticks = 0;
    ASSERT_TRUE(apptest::WaitUntil([&] {
        if (engine->PostingRunning()) {
            engine->CycleTimerTick();
            ++ticks;
        }
        return Idle();
    }));
    EXPECT_GT(ticks, 0);
    EXPECT_EQ(CountLines(view.all, kCycleStart), 1);
    EXPECT_EQ(CountLines(view.all, "Posting to wire completed."), 1);
    const std::map<std::string, int> posted = PostedKeyWords(store);
    EXPECT_EQ(posted.size(), 3u);
    for (const auto& [keywords, count] : posted) EXPECT_EQ(count, 1) << keywords;
    EXPECT_TRUE(engine->CycleTimer().Running());
    EXPECT_EQ(engine->CycleTimer().Interval(), 15 * 60000);
}

TEST_F(CycleTimerTicks, TheHeadlessServiceRunsCycleAfterCycleOnItsOwn) {
    pwtest::WireStoreServer store;
    AddStories(1);
    WriteConfig(LocalSettings(store, "AutoStart=1\r\nCycleDelay=1\r\n"));
    // A minute passes in 100 ms: the first cycle comes after half a second.
    TCycleTimer::SetSpeedUpForTests(600);
    std::ostringstream out;
    THeadlessOptions options;
    options.Headless = true;
    THeadlessRunner runner(options, out);
    runner.Start();
    ASSERT_FALSE(runner.Finished()) << out.str();
    const auto cycles = [&] {
        int n = 0;
        const std::string text = out.str();
        for (size_t at = text.find(kCycleStart); at != std::string::npos; at = text.find(kCycleStart, at + 1)) ++n;
        return n;
    };
    ASSERT_TRUE(apptest::WaitUntil([&] { return store.itemFiles().size() == 1; })) << out.str();
    // A story that arrives later is posted by a later cycle, nobody asking.
    const int cyclesBefore = cycles();
    feed.write("late.txt", Story("Late"));
    ASSERT_TRUE(apptest::WaitUntil([&] { return store.itemFiles().size() == 2; })) << out.str();
    EXPECT_GT(cycles(), cyclesBefore);
    // And cycles go on with nothing new.
    const int cyclesWithBoth = cycles();
    ASSERT_TRUE(apptest::WaitUntil([&] { return cycles() >= cyclesWithBoth + 2; })) << out.str();
    EXPECT_FALSE(runner.Finished());

    runner.RequestStop("SIGTERM");
    ASSERT_TRUE(apptest::WaitUntil([&] { return runner.Finished(); })) << out.str();
    EXPECT_EQ(runner.ExitStatus(), kExitOk);
    EXPECT_EQ(store.itemFiles().size(), 2u);
    for (const auto& [keywords, count] : PostedKeyWords(store)) EXPECT_EQ(count, 1) << keywords;
}

}  // namespace
