// The headless mode as a library class: its command line, its log lines, the
// runner's decisions (settings, --once, stop) against a local folder feed, and
// the signal bridge.
#include <gtest/gtest.h>

#include <QTimer>
#include <csignal>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "app/headless_options.h"
#include "app/headless_runner.h"
#include "app/headless_signals.h"
#include "app/headless_host.h"
#include "app_fixture.h"
#include "support/wirestore_server.h"

namespace {

struct OptionsCase {
    std::vector<std::string> arguments;
    bool forUs;  // IsHeadlessCommandLine
    bool headless;
    bool once;
    bool help;
    std::string errorPart;  // empty: accepted
};

// Each row runs through both IsHeadlessCommandLine and ParseHeadlessOptions. The rows show that
// --help or -h wins over errors: "-h --bogus" sets Help with no Error. They also show that --once
// alone is still for us, but it is refused.
TEST(HeadlessOptions, TableOfCommandLines) {
    const std::vector<OptionsCase> cases = {
        {{}, false, false, false, false, ""},
        // The toolkit's own arguments stay with the window.
        {{"-platform", "offscreen"}, false, false, false, false, "unknown argument \"-platform\""},
        {{"--bogus"}, false, false, false, false, "unknown argument \"--bogus\""},
        {{"--headless"}, true, true, false, false, ""},
        {{"--headless", "--once"}, true, true, true, false, ""},
        {{"--once", "--headless"}, true, true, true, false, ""},
        {{"--once"}, true, false, true, false, "give --headless too"},
        {{"--headless", "--bogus"}, true, true, false, false, "unknown argument \"--bogus\""},
        {{"--headless", "once"}, true, true, false, false, "unknown argument \"once\""},
        {{"--help"}, true, false, false, true, ""},
        {{"-h", "--bogus"}, true, false, false, true, ""},
        {{"--once", "--help"}, true, false, true, true, ""},
    };
    // The joined arguments name the failing row in the trace, for example "--headless --once "
    // with a trailing space.
    for (const OptionsCase& c : cases) {
        std::string shown;
        for (const std::string& a : c.arguments) shown += a + " ";
        SCOPED_TRACE(shown);
        EXPECT_EQ(IsHeadlessCommandLine(c.arguments), c.forUs);
        const THeadlessOptions o = ParseHeadlessOptions(c.arguments);
        EXPECT_EQ(o.Headless, c.headless);
        EXPECT_EQ(o.Once, c.once);
        EXPECT_EQ(o.Help, c.help);
        // An empty errorPart demands no error at all. Otherwise errorPart only has to appear
        // somewhere inside Error, not match it whole.
        if (c.errorPart.empty())
            EXPECT_EQ(o.Error, "");
        else
            EXPECT_NE(o.Error.find(c.errorPart), std::string::npos) << o.Error;
    }
}

// The exit statuses are looked for as numbers right-aligned at the start of a line. For example
// "\n  64  " has two leading spaces and "\n   0  " has three, so a status mentioned elsewhere in
// the text does not count.
TEST(HeadlessOptions, UsageListsEveryOptionAndExitStatus) {
    const std::string usage = HeadlessUsage("plumwire");
    for (const char* part : {"--headless", "--once", "--help", "--version", "PLUMWIRE_HOME", "SIGTERM",
                             "Auto Replicate", "\n   0  ", "\n   1  ", "\n  64  ", "\n  70  ", "\n  78  "})
        EXPECT_NE(usage.find(part), std::string::npos) << part;
}

TEST(HeadlessView, StampsEachLineAndWritesUtf8) {
    std::ostringstream out;
    // The clock is a lambda returning a fixed text, so every line gets the same stamp and the
    // output can be compared exactly.
    THeadlessHost view(out, [] { return std::string("2024-03-01 09:05:07"); });
    // The single byte 0xE9 must come out as the two bytes 0xC3 0xA9, as the expected text below
    // shows.
    view.WriteLogLine("Posted item \"Caf\xe9\" to wire store, 0 remaining.");
    // An empty message yields the stamp alone, with no trailing space.
    view.WriteLogLine("");
    // ResetScreen adds nothing to the stream: the expected text holds only the three log lines.
    view.ResetScreen();
    view.WriteLogLine("x");
    EXPECT_EQ(out.str(),
              "2024-03-01 09:05:07 Posted item \"Caf\xc3\xa9\" to wire store, 0 remaining.\n"
              "2024-03-01 09:05:07\n"
              "2024-03-01 09:05:07 x\n");
}

TEST(HeadlessView, LocalTimeStampHasTheDocumentedShape) {
    const std::string stamp = THeadlessHost::LocalTimeStamp();
    ASSERT_EQ(stamp.size(), 19u) << stamp;
    for (size_t i = 0; i < stamp.size(); ++i) {
        // '#' marks a position that must be a digit. The fixed characters are dashes at 4 and 7, a
        // space at 10, and colons at 13 and 16, giving the 19-character shape "2024-03-01
        // 09:05:07".
        const char expected = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : '#';
        if (expected == '#')
            EXPECT_TRUE(stamp[i] >= '0' && stamp[i] <= '9') << stamp;
        else
            EXPECT_EQ(stamp[i], expected) << stamp;
    }
}

// A stream whose reader went away: every write fails.
class FailingBuffer : public std::streambuf {
protected:
    // Refusing every character and every block makes any write through an ostream set badbit.
    int_type overflow(int_type) override { return traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(HeadlessView, AFailingStreamDoesNotSilenceLaterLines) {
    FailingBuffer failing;
    std::ostream out(&failing);
    THeadlessHost view(out, [] { return std::string("T"); });
    view.WriteLogLine("lost");
    // The host must clear the stream's error state after a failed write. A stream left bad would
    // turn every later write into a no-op.
    EXPECT_TRUE(out.good());
    std::stringbuf good;
    // Swapping the buffer keeps the stream's state, so "kept" appears only if the host reset that
    // state.
    out.rdbuf(&good);
    view.WriteLogLine("kept");
    EXPECT_EQ(good.str(), "T kept\n");
}

TEST(StopSignalBridge, DeliversTermAndIntOnTheEventLoopAndRestoresTheHandlers) {
    // The four dispositions are saved before any bridge exists, so they can be compared after the
    // bridge is destroyed.
    const int handled[] = {SIGTERM, SIGINT, SIGQUIT, SIGHUP};
    struct sigaction before[4] {};
    for (int i = 0; i < 4; ++i) ::sigaction(handled[i], nullptr, &before[i]);
    {
        TStopSignalBridge bridge;
        // Only one bridge may exist at a time. Constructing a second one while the first lives
        // throws.
        EXPECT_THROW(TStopSignalBridge second, std::runtime_error);
        std::vector<int> got;
        int reloads = 0;
        QObject::connect(&bridge, &TStopSignalBridge::StopSignal, [&](int n) { got.push_back(n); });
        QObject::connect(&bridge, &TStopSignalBridge::ReloadSignal, [&] { ++reloads; });
        // raise runs the handler before it returns, so all four signals have been handled by the
        // time the check below runs.
        ASSERT_EQ(::raise(SIGTERM), 0);
        ASSERT_EQ(::raise(SIGINT), 0);
        ASSERT_EQ(::raise(SIGQUIT), 0);
        ASSERT_EQ(::raise(SIGHUP), 0);
        // Nothing runs inside the handler: the signals arrive through the loop.
        EXPECT_TRUE(got.empty());
        // SIGHUP arrives as one ReloadSignal. The other three arrive as StopSignal, in the order
        // they were raised. 5000 is the wait limit given to WaitUntil.
        ASSERT_TRUE(apptest::WaitUntil([&] { return got.size() == 3 && reloads == 1; }, 5000));
        EXPECT_EQ(got, (std::vector<int>{SIGTERM, SIGINT, SIGQUIT}));
    }
    // The bridge's block has ended, so its destructor must have put back each saved handler.
    for (int i = 0; i < 4; ++i) {
        struct sigaction after {};
        ::sigaction(handled[i], nullptr, &after);
        EXPECT_EQ(after.sa_handler, before[i].sa_handler) << handled[i];
    }
    // A new bridge may be made once the old one is gone.
    EXPECT_NO_THROW(TStopSignalBridge again);
}

// HomeFixture supplies ConfigPath and WriteConfig. feed is the local folder that serves as the
// feed, and out collects every log line the runner writes.
class HeadlessRunnerTest : public testing::Test, public apptest::HomeFixture {
protected:
    pwtest::TempDir feed;
    std::ostringstream out;

    // The settings are CRLF-separated. For example, folder "/tmp/f" and port "4000" give
    // "UseFtp=0\r\nBaseUrl=/tmp/f/\r\nWireStorePort=4000\r\nConnectTimeOut=5\r\nDataTimeout=5\r\n"
    // followed by extra. feedFolder overrides the fixture's own folder.
    std::string LocalSettings(const std::string& wirestorePort, const std::string& extra = "",
                              const std::string& feedFolder = "") const {
        return "UseFtp=0\r\nBaseUrl=" + (feedFolder.empty() ? feed.path() : feedFolder) +
               "/\r\nWireStorePort=" + wirestorePort +
               "\r\nConnectTimeOut=5\r\nDataTimeout=5\r\n" + extra;
    }
    // Runs the runner to its end on the test's event loop; its exit status.
    int Run(THeadlessRunner& runner) {
        runner.Start();
        // The log is printed on timeout so the stuck state can be seen. The status is read even
        // then.
        EXPECT_TRUE(apptest::WaitUntil([&] { return runner.Finished(); }, 60000)) << out.str();
        return runner.ExitStatus();
    }
    // This searches all output since the last out.str(""), not just the latest line.
    bool Logged(const std::string& part) const { return out.str().find(part) != std::string::npos; }
};

TEST_F(HeadlessRunnerTest, SettingsMissingOrInvalidEndAtOnceWithTheirStatus) {
    struct Case {
        const char* name;
        std::string settings;  // empty: no settings file
        bool once;
        std::string expectedLine;
    };
    const std::vector<Case> cases = {
        {"no settings file", "", false, "could not be accessed or is invalid!"},
        {"no settings file, once", "", true, "could not be accessed or is invalid!"},
        {"NewsML without its XSL", "UseXMLFiles=1\r\nAutoStart=1\r\n", false, "the XSL document"},
        {"an unknown way of connecting", "AutoStart=1\r\nFtpSecurity=sftp\r\n", false,
         "the setting \"FtpSecurity\" in \"" + ConfigPath() + "\" is invalid"},
        {"a pinned key with plain FTP, once", "FtpPinnedKey=sha256//AAAA\r\n", true,
         "the setting \"FtpPinnedKey\" in \"" + ConfigPath() + "\" is invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no settings file; a case with empty settings stays that way.
        pw::DeleteFile(ConfigPath());
        if (!c.settings.empty()) WriteConfig(c.settings);
        // Clearing the log keeps one case's lines from satisfying the next case's checks.
        out.str("");
        THeadlessOptions options;
        options.Headless = true;
        options.Once = c.once;
        THeadlessRunner runner(options, out);
        // No waiting is needed: with unusable settings, Start finishes before returning, with or
        // without --once.
        runner.Start();
        ASSERT_TRUE(runner.Finished());
        EXPECT_EQ(runner.ExitStatus(), kExitSettingsInvalid);
        EXPECT_TRUE(Logged(c.expectedLine)) << out.str();
        EXPECT_TRUE(Logged("Headless mode: no cycle can run with these settings, exiting.")) << out.str();
        // The cycle timer is not even enabled, so nothing can fire later.
        EXPECT_FALSE(runner.Engine().CycleTimer().Enabled());
    }
}

TEST_F(HeadlessRunnerTest, WithoutAutoStartTheTimerIsCheckedAndAStopWhileIdleEndsAtOnce) {
    pwtest::WireStoreServer wirestore;
    WriteConfig(LocalSettings(wirestore.portText(), "AutoStart=0\r\n"));
    THeadlessOptions options;
    options.Headless = true;
    THeadlessRunner runner(options, out);
    runner.Start();
    EXPECT_FALSE(runner.Finished());
    // In headless mode the automatic cycle is switched on even with AutoStart=0. No CycleDelay is
    // given, and the message shows 5 minutes.
    EXPECT_TRUE(runner.Engine().AutoCycleOn());
    EXPECT_TRUE(runner.Engine().CycleTimer().Running());
    // The leading space and trailing newline pin down the whole message after the stamp.
    EXPECT_TRUE(Logged(" Next replication in 5 minutes.\n")) << out.str();

    // A stop while no cycle runs finishes before returning, with status kExitOk and no replication
    // started.
    runner.RequestStop("SIGTERM");
    ASSERT_TRUE(runner.Finished());
    EXPECT_EQ(runner.ExitStatus(), kExitOk);
    EXPECT_FALSE(runner.Engine().CycleTimer().Enabled());
    EXPECT_FALSE(Logged("Starting text file replication")) << out.str();
}

TEST_F(HeadlessRunnerTest, AutoStartIsNotLoggedTwice) {
    pwtest::WireStoreServer wirestore;
    WriteConfig(LocalSettings(wirestore.portText(), "AutoStart=1\r\n"));
    THeadlessOptions options;
    options.Headless = true;
    THeadlessRunner runner(options, out);
    runner.Start();
    const std::string text = out.str();
    const size_t first = text.find("Next replication in 5 minutes.");
    ASSERT_NE(first, std::string::npos) << text;
    // The search restarts just past the first match, so any second "Next replication in" fails the
    // test.
    EXPECT_EQ(text.find("Next replication in", first + 1), std::string::npos) << text;
    EXPECT_TRUE(runner.Engine().CycleTimer().Running());
}

TEST_F(HeadlessRunnerTest, OnceRunsOneCycleAndReportsFailuresInItsStatus) {
    pwtest::WireStoreServer wirestore;
    struct Case {
        const char* name;
        bool feedExists;
        int status;
    };
    for (const Case& c : {Case{"empty feed", true, kExitOk}, Case{"feed folder missing", false, kExitCycleFailures},
                          Case{"an unreadable story", true, kExitCycleFailures}}) {
        SCOPED_TRACE(c.name);
        out.str("");
        // Too short for the parser: unreadable, and never tried again.
        if (std::string(c.name) == "an unreadable story") feed.write("short.txt", "too short\r\n");
        WriteConfig(LocalSettings(wirestore.portText(), "DownloadAudio=0\r\n",
                                  c.feedExists ? feed.path() : feed.path() + "/missing"));
        THeadlessOptions options;
        options.Headless = true;
        options.Once = true;
        THeadlessRunner runner(options, out);
        EXPECT_EQ(Run(runner), c.status) << out.str();
        EXPECT_TRUE(Logged("Starting text file replication at ")) << out.str();
        // One cycle only: the timer is not left running for another.
        EXPECT_FALSE(runner.Engine().CycleTimer().Running());
        // The Replication flag is set only when the folder is missing. An unreadable story still
        // gives kExitCycleFailures without setting it.
        EXPECT_EQ(runner.Engine().Failures().Replication, !c.feedExists);
    }
}

TEST_F(HeadlessRunnerTest, SighupReadsTheSettingsAgainWhenIdleAndKeepsThemWhenInvalid) {
    pwtest::WireStoreServer wirestore;
    // CycleDelay is in minutes: 7 becomes 7 * 60000 = 420000 ms.
    WriteConfig(LocalSettings(wirestore.portText(), "CycleDelay=7\r\n"));
    THeadlessOptions options;
    options.Headless = true;
    THeadlessRunner runner(options, out);
    runner.Start();
    ASSERT_FALSE(runner.Finished()) << out.str();

    // An invalid file changes nothing.
    WriteConfig("BaseUrl=/feed\r\nFtpSecurity=sftp\r\n");  // an FTP feed by an unknown way
    // A reload takes effect before RequestReload returns, so the log and engine can be checked
    // right away.
    runner.RequestReload();
    EXPECT_TRUE(Logged("The setting \"FtpSecurity\" in \"" + ConfigPath() + "\" is invalid")) << out.str();
    EXPECT_TRUE(Logged("the settings in use are kept.")) << out.str();
    EXPECT_TRUE(runner.Engine().CanRunCycle());
    // The rejected file left the delay at 420000 ms.
    EXPECT_EQ(runner.Engine().CycleDelayMs, 7 * 60000);

    // A sound one is in use at once, and the cycles go on.
    WriteConfig(LocalSettings(wirestore.portText(), "CycleDelay=9\r\n"));
    runner.RequestReload();
    EXPECT_TRUE(Logged("Settings read again from \"" + ConfigPath() + "\".")) << out.str();
    // 9 minutes becomes 540000 ms, in use without a restart.
    EXPECT_EQ(runner.Engine().CycleDelayMs, 9 * 60000);
    EXPECT_FALSE(runner.Finished());
    EXPECT_TRUE(runner.Engine().AutoCycleOn());
    EXPECT_TRUE(runner.Engine().CycleTimer().Enabled());
}

TEST_F(HeadlessRunnerTest, AStopBeforeTheOnceCycleStartsRunsNoCycle) {
    pwtest::WireStoreServer wirestore;
    WriteConfig(LocalSettings(wirestore.portText()));
    THeadlessOptions options;
    options.Headless = true;
    options.Once = true;
    THeadlessRunner runner(options, out);
    // Start only queues the once cycle. The stop below lands before the event loop ever runs that
    // cycle.
    runner.Start();
    runner.RequestStop("SIGINT");
    ASSERT_TRUE(runner.Finished());
    EXPECT_EQ(runner.ExitStatus(), kExitOk);
    // The queued start of the cycle finds the runner finished.
    QCoreApplication::processEvents();
    EXPECT_FALSE(Logged("Starting text file replication")) << out.str();
    // The stop line names the signal text passed to RequestStop.
    EXPECT_TRUE(Logged("Headless mode: SIGINT received, stopping.")) << out.str();
}

}  // namespace
