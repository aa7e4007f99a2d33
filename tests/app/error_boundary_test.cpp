// The error boundary: an error that escapes a step the engine started itself
// (a timer tick, a posting request, a post's completion) reaches the
// application's error report, and the engine is left idle and able to run the
// next cycle, with nothing lost. In the headless mode such an error is an
// "Error:" line and shows in the exit status. The failure is injected through
// the engine's log-line hook: the step that logs the chosen line throws.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/capture_engine.h"
#include "app/headless_runner.h"
#include "app_fixture.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "support/wirestore_server.h"

namespace {

using apptest::RecordingView;

std::string Story(const std::string& title) {
    return "\x01" "ZCZC\r\nA " + title + "\r\n" + title + " happened today, and people talked about it at length.\r\n"
           "More text follows for the body of the story.\r\nNNNN\r\n";
}

std::string ErrorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown";
}

// Makes the first log line that begins with prefix throw (once).
void FailOnce(TCaptureEngine& engine, const std::string& prefix) {
    auto armed = std::make_shared<bool>(true);
    engine.BeforeLogLineForTests = [armed, prefix](const std::string& text) {
        if (*armed && text.rfind(prefix, 0) == 0) {
            *armed = false;
            throw std::runtime_error("injected before \"" + text + "\"");
        }
    };
}

class ErrorBoundary : public testing::Test, public apptest::HomeFixture {
protected:
    pwtest::TempDir feed;
    pwtest::WireStoreServer store;

    std::string LocalSettings(const std::string& extra = "") const {
        return "UseFtp=0\r\nBaseUrl=" + feed.path() + "/\r\nWireStorePort=" + store.portText() +
               "\r\nConnectTimeOut=5\r\nDataTimeout=5\r\nDownloadAudio=0\r\n" + extra;
    }
};

// Where the failure comes: in the cycle (its guard) or in the posting run
// (its recovery); the stories of the cycle are posted by the next one.
struct FaultCase {
    const char* where;
    const char* failingLine;
    int stories;
    int postedByTheFailingCycle;
};

const FaultCase kFaults[] = {
    {"the cycle, while synchronising the list", "Synchronizing text file list", 2, 0},
    {"the cycle, as the posting run is asked for", "Posting 2 text items", 2, 0},
    {"the posting run, recording the first outcome", "Posted item \"s1.txt\"", 2, 1},
};

TEST_F(ErrorBoundary, AnErrorInATickedCycleIsReportedAndLeavesTheEngineReadyForTheNext) {
    for (const FaultCase& c : kFaults) {
        SCOPED_TRACE(c.where);
        // Each case in a fresh program home.
        pwtest::TempDir freshHome;
        pwtest::ScopedEnv env("PLUMWIRE_HOME", freshHome.path().c_str());
        // s1 is the newest story, posted first.
        for (int i = 0; i < c.stories; ++i) {
            const std::string path = feed.write("s" + std::to_string(i) + ".txt", Story("S" + std::to_string(i)));
            ASSERT_TRUE(pw::SetFileTimesUtc(path, pw::NowUtc() - (c.stories - i) / 1440.0));
        }
        const std::string config = freshHome.path() + "/" + ProgramName() + ".config";
        pw::WriteFileAtomically(config, "[Plumwire]\r\n" + LocalSettings("AutoStart=1\r\n"));

        RecordingView view;
        TCaptureEngine engine(&view);
        std::vector<std::string> reported;
        engine.OnApplicationError = [&](std::exception_ptr error) { reported.push_back(ErrorText(error)); };
        engine.StartUp();
        const std::string logFile = freshHome.path() + "/" + ProgramName() + ".logfile";
        const size_t entriesBefore = apptest::ReadLogEntries(logFile).size();
        const size_t storedBefore = store.itemFiles().size();

        FailOnce(engine, c.failingLine);
        engine.CycleTimerTick();
        ASSERT_TRUE(apptest::WaitUntil([&] { return !engine.CycleRunning() && !engine.PostingRunning(); }));
        // One report naming the failure; the engine idle, its controls and timer as after any cycle.
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_NE(reported[0].find(std::string("injected before \"") + c.failingLine), std::string::npos)
            << reported[0];
        EXPECT_TRUE(engine.CanRunCycle());
        EXPECT_FALSE(engine.CanStop());
        EXPECT_TRUE(engine.CycleTimer().Running());
        EXPECT_EQ(apptest::ReadLogEntries(logFile).size(), entriesBefore + 1) << "the cycle-log entry";
        EXPECT_EQ(store.itemFiles().size(), storedBefore + static_cast<size_t>(c.postedByTheFailingCycle));

        // The next tick posts what is left, each story once; none counts an attempt.
        engine.CycleTimerTick();
        ASSERT_TRUE(apptest::WaitUntil([&] { return !engine.CycleRunning() && !engine.PostingRunning(); }));
        EXPECT_EQ(reported.size(), 1u);
        EXPECT_EQ(store.itemFiles().size(), storedBefore + static_cast<size_t>(c.stories));
        for (const apptest::CacheEntry& e :
             apptest::ReadCacheList(freshHome.path() + "/Qr4TextCacheList.csv")) {
            EXPECT_NE(e.posted, 0) << e.name;
            EXPECT_EQ(e.attempts, 1) << e.name;
        }
        for (int i = 0; i < c.stories; ++i) pw::DeleteFile(feed.file("s" + std::to_string(i) + ".txt"));
    }
}

// The headless runner: the error is an "Error:" line, the start-up's ends the
// program with 70, a --once cycle's with 1; the stories not posted wait with
// no attempt counted.
TEST_F(ErrorBoundary, HeadlessErrorsAreLoggedAndEndInTheirExitStatus) {
    struct Case {
        const char* where;
        std::string settings;
        bool once;
        const char* failingLine;
        int status;
        const char* lastLine;
        size_t posted;
    };
    const std::vector<Case> cases = {
        {"start-up", LocalSettings("AutoStart=1\r\n"), false, "Next replication in", kExitStartupError,
         "Headless mode: the start-up failed, exiting.", 0},
        // (An error in a --once cycle or posting run: see the disabled test below.)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        pwtest::TempDir freshHome;
        pwtest::ScopedEnv env("PLUMWIRE_HOME", freshHome.path().c_str());
        pw::WriteFileAtomically(freshHome.path() + "/" + ProgramName() + ".config", "[Plumwire]\r\n" + c.settings);
        ASSERT_TRUE(pw::SetFileTimesUtc(feed.write("s0.txt", Story("S0")), pw::NowUtc() - 2 / 1440.0));
        ASSERT_TRUE(pw::SetFileTimesUtc(feed.write("s1.txt", Story("S1")), pw::NowUtc() - 1 / 1440.0));
        const size_t storedBefore = store.itemFiles().size();
        std::ostringstream out;
        THeadlessOptions options;
        options.Headless = true;
        options.Once = c.once;
        THeadlessRunner runner(options, out);
        FailOnce(runner.Engine(), c.failingLine);
        runner.Start();
        ASSERT_TRUE(apptest::WaitUntil([&] { return runner.Finished(); })) << out.str();
        EXPECT_EQ(runner.ExitStatus(), c.status) << out.str();
        EXPECT_NE(out.str().find(std::string(" Error: injected before \"") + c.failingLine), std::string::npos)
            << out.str();
        if (*c.lastLine != '\0') {
            EXPECT_NE(out.str().find(c.lastLine), std::string::npos) << out.str();
        }
        EXPECT_FALSE(runner.Engine().CycleRunning());
        EXPECT_FALSE(runner.Engine().PostingRunning());
        EXPECT_EQ(store.itemFiles().size(), storedBefore + c.posted);
        size_t postedInList = 0;
        for (const apptest::CacheEntry& e : apptest::ReadCacheList(freshHome.path() + "/Qr4TextCacheList.csv")) {
            postedInList += e.posted != 0 ? 1 : 0;
            EXPECT_EQ(e.attempts, e.posted != 0 ? 1 : 0) << e.name;
        }
        EXPECT_EQ(postedInList, c.posted);
    }
}

// An error that escapes a --once cycle or its posting run ends the headless
// program with the failure status: the clean-up after the error reports the
// engine idle before the error reaches the runner's boundary, and the runner
// must still count it.
TEST_F(ErrorBoundary, AnErrorInAOnceRunEndsWithTheFailureStatus) {
    for (const char* failingLine : {"Starting text file replication", "Posted item \"s1.txt\""}) {
        SCOPED_TRACE(failingLine);
        pwtest::TempDir freshHome;
        pwtest::ScopedEnv env("PLUMWIRE_HOME", freshHome.path().c_str());
        pw::WriteFileAtomically(freshHome.path() + "/" + ProgramName() + ".config", "[Plumwire]\r\n" + LocalSettings());
        ASSERT_TRUE(pw::SetFileTimesUtc(feed.write("s0.txt", Story("S0")), pw::NowUtc() - 2 / 1440.0));
        ASSERT_TRUE(pw::SetFileTimesUtc(feed.write("s1.txt", Story("S1")), pw::NowUtc() - 1 / 1440.0));
        std::ostringstream out;
        THeadlessOptions options;
        options.Headless = true;
        options.Once = true;
        THeadlessRunner runner(options, out);
        FailOnce(runner.Engine(), failingLine);
        runner.Start();
        ASSERT_TRUE(apptest::WaitUntil([&] { return runner.Finished(); })) << out.str();
        EXPECT_NE(out.str().find(std::string(" Error: injected before \"") + failingLine), std::string::npos);
        EXPECT_EQ(runner.ExitStatus(), kExitCycleFailures) << out.str();
    }
}

// An error while recording the last story's outcome must not leave the engine
// in its posting state (Stop enabled, Replicate disabled, the timer off for
// good, no cycle-log entry, a headless --once run that never ends).
TEST_F(ErrorBoundary, AnErrorRecordingTheLastOutcomeLeavesTheEngineIdle) {
    WriteConfig(LocalSettings("AutoStart=1\r\n"));
    feed.write("s0.txt", Story("S0"));
    apptest::RecordingView view;
    TCaptureEngine engine(&view);
    engine.OnApplicationError = [](std::exception_ptr) {};
    engine.StartUp();
    FailOnce(engine, "Posted item \"s0.txt\"");
    engine.CycleTimerTick();
    ASSERT_TRUE(apptest::WaitUntil([&] { return !engine.CycleRunning() && !engine.PostingRunning(); }));
    EXPECT_TRUE(apptest::WaitUntil([&] { return engine.CanRunCycle() && !engine.CanStop(); }, 2000));
    EXPECT_TRUE(engine.CycleTimer().Running());
}

}  // namespace
