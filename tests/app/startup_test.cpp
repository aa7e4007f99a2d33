/*
 * Checks what StartUp does in a fresh home folder named through PLUMWIRE_HOME: which settings, map
 * and log files it picks, how it clamps and defaults settings, when it enables cycles and the
 * timer, and what it writes to the screen and the log file. Each test gets a new temporary folder
 * and a RecordingView that counts control changes and keeps every screen line. Settings are
 * written as a body under a [Plumwire] section header with CRLF line ends. Most tests build the
 * engine through the fixture; tests that need several configurations build their own engine per
 * case.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include <string>
#include <vector>

#include "app/capture_engine.h"
#include "settings/scramble.h"
#include "support/temp_dir.h"
#include "app_fixture.h"

namespace {

// A host that records instead of drawing: changes counts ControlsChanged calls, lines holds each
// line written, and ResetScreen empties it.
class RecordingView : public TCaptureHost {
public:
    void ControlsChanged() override { ++changes; }
    void WriteLogLine(const std::string& text) override { lines.push_back(text); }
    void ResetScreen() override { lines.clear(); }
    int changes = 0;
    std::vector<std::string> lines;
};

// Each test runs with the program's files in a fresh folder.
class CaptureWindowStartup : public testing::Test {
protected:
    // Member order matters: home exists before env points PLUMWIRE_HOME at it, and both come
    // before form is built on view.
    pwtest::TempDir home;
    pwtest::ScopedEnv env{"PLUMWIRE_HOME", home.path().c_str()};
    RecordingView view;
    TCaptureEngine form{&view};

    // The file names come from the test program's name, app_tests, placed inside home.
    std::string ConfigPath() const { return home.file("app_tests.config"); }
    void WriteConfig(const std::string& body) { home.write("app_tests.config", "[Plumwire]\r\n" + body); }
};

}  // namespace

// Without a settings file, cycles, stop, auto-cycle and the timer are all off, the interval stays
// at 300000 ms, and the last screen line names the missing file.
TEST_F(CaptureWindowStartup, WithoutSettingsFileReplicateIsDisabled) {
    form.StartUp();
    EXPECT_FALSE(form.CanRunCycle());
    EXPECT_FALSE(form.CanStop());
    EXPECT_FALSE(form.AutoCycleOn());
    EXPECT_FALSE(form.CycleTimer().Enabled());
    EXPECT_EQ(form.CycleTimer().Interval(), 300000);
    ASSERT_FALSE(view.lines.empty());
    EXPECT_EQ(view.lines.back(),
              "Unable to replicate, \"" + ConfigPath() + "\" could not be accessed or is invalid!");
    // The start-up lines went into the "Program Started" entry, the first with a space in front.
    EXPECT_TRUE(form.CycleLogLines().empty());
    // The start-up lines are not kept for the next cycle but written as the first log entry; the
    // expected body rebuilds them with a space before the first line and CRLF after each one.
    const std::vector<apptest::LogEntry> entries = apptest::ReadLogEntries(form.LogFileName);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].keywords, "Program Started");
    EXPECT_EQ(entries[0].source, "DER_IZU");
    EXPECT_EQ(entries[0].category, 'A');
    std::string body;
    for (size_t i = 0; i < view.lines.size(); ++i) body += (i == 0 ? " " : "") + view.lines[i] + "\r\n";
    EXPECT_EQ(entries[0].body, body);
    // The first screen line shows that the log file was created because none was found.
    EXPECT_EQ(view.lines.front(), "No log file was found, attempting to create new log file...");
    EXPECT_EQ(form.SettingsFileName, ConfigPath());
    EXPECT_EQ(form.CodeMapFileName, home.file("app_tests.catmap"));
    EXPECT_EQ(form.LogFileName, home.file("app_tests.logfile"));
    EXPECT_EQ(form.TextCacheFolder, home.path() + "/DataCache/");
    EXPECT_EQ(form.AudioCacheFolder, home.path() + "/DataCache/Audio/");
    // A character above 127 maps to itself in the table.
    EXPECT_EQ(form.CharTable[200], 200);
}

TEST_F(CaptureWindowStartup, AnUnreadableSettingsFileIsLoggedWithTheSystemsReason) {
    // Opening works, reading fails with EIO, for root too: the process's own
    // memory read at address 0.
    ASSERT_EQ(::symlink("/proc/self/mem", ConfigPath().c_str()), 0);
    // The reason line must come directly after the message, quoting the path and the system's text
    // for EIO.
    form.StartUp();
    EXPECT_FALSE(form.CanRunCycle());
    const auto at = std::find(view.lines.begin(), view.lines.end(),
                              "Unable to replicate, \"" + ConfigPath() + "\" could not be accessed or is invalid!");
    ASSERT_NE(at, view.lines.end());
    ASSERT_NE(at + 1, view.lines.end());
    EXPECT_EQ(at[1], "Cannot read file \"" + ConfigPath() + "\". Input/output error");
}

// CycleDelay=15 becomes 15 * 60000 = 900000 ms, yet the first run is announced 5 minutes ahead,
// after an empty line, so the timer starts at its first interval rather than the configured delay.
TEST_F(CaptureWindowStartup, AutoStartChecksAutoReplicateAndStartsTheTimerAtItsFirstInterval) {
    WriteConfig("AutoStart=1\r\nCycleDelay=15\r\n");
    form.StartUp();
    EXPECT_TRUE(form.CanRunCycle());
    EXPECT_TRUE(form.AutoCycleOn());
    EXPECT_TRUE(form.CycleTimer().Enabled());
    EXPECT_TRUE(form.CycleTimer().Running());
    EXPECT_EQ(form.CycleDelayMs, 15 * 60000);
    ASSERT_GE(view.lines.size(), 2u);
    EXPECT_EQ(view.lines[view.lines.size() - 2], "");
    EXPECT_EQ(view.lines.back(), "Next replication in 5 minutes.");
}

// AutoStart=0 still allows manual cycles, but the timer stays off and no line anywhere announces a
// next run.
TEST_F(CaptureWindowStartup, SettingsWithoutAutoStartLeaveTheTimerOff) {
    WriteConfig("AutoStart=0\r\n");
    form.StartUp();
    EXPECT_TRUE(form.CanRunCycle());
    EXPECT_FALSE(form.AutoCycleOn());
    EXPECT_FALSE(form.CycleTimer().Enabled());
    for (const std::string& line : view.lines) EXPECT_EQ(line.find("Next replication"), std::string::npos);
}

// The rows trace the rules: an empty body gives 15 minutes and 64000 bytes; CycleDelay -3 rises to
// one minute and MaxSize 8 rises to 16000; CycleDelay 0 stays 0 and MaxSize 100 gives 100000; text
// that does not parse, or an empty value, falls back to the defaults. Each row gets its own view
// and engine.
TEST_F(CaptureWindowStartup, ClampsAndDefaults) {
    struct Case { const char* body; std::int32_t cycleMs; std::int32_t maxSize; };
    const Case cases[] = {{"", 15 * 60000, 64000},
                          {"CycleDelay=-3\r\nMaxSize=8\r\n", 60000, 16000},
                          {"CycleDelay=0\r\nMaxSize=100\r\n", 0, 100000},
                          {"CycleDelay=abc\r\nMaxSize=\r\n", 15 * 60000, 64000}};
    for (const Case& c : cases) {
        WriteConfig(c.body);
        RecordingView v;
        TCaptureEngine f(&v);
        f.StartUp();
        EXPECT_EQ(f.CycleDelayMs, c.cycleMs) << c.body;
        EXPECT_EQ(f.MaxSizeBytes, c.maxSize) << c.body;
    }
}

// An enabled timer with interval 0 does not run, so a delay of 0 means no automatic cycles.
TEST_F(CaptureWindowStartup, AnIntervalOfZeroNeverFires) {
    WriteConfig("AutoStart=1\r\n");
    form.StartUp();
    form.CycleTimer().SetInterval(0);
    EXPECT_TRUE(form.CycleTimer().Enabled());
    EXPECT_FALSE(form.CycleTimer().Running());
}

// An empty UserAccount stays empty, yet the key unscrambles with "Anonymous"; the category code
// takes its first letter, an empty priority becomes '?', and DataTimeout sets both send and
// receive timeouts while connect and retries stay at 45 and 2.
TEST_F(CaptureWindowStartup, AccountPasswordAndCodes) {
    WriteConfig("UserAccount=\r\nUserKey=" + ScrambleText("Anonymous", "pw1") +
                "\r\nCategoryCode=Sport\r\nPriorityCode=\r\nDataTimeout=60\r\n");
    form.StartUp();
    EXPECT_EQ(form.FtpUser, "");
    EXPECT_EQ(form.FtpPassword, "pw1");
    EXPECT_EQ(form.DefaultCategory, 'S');
    EXPECT_EQ(form.DefaultPriority, '?');
    EXPECT_EQ(form.ServerSettings.SendTimeout, 60);
    EXPECT_EQ(form.ServerSettings.ReceiveTimeout, 60);
    EXPECT_EQ(form.ServerSettings.ConnectTimeout, 45);
    EXPECT_EQ(form.ServerSettings.Retries, 2);
}

// Without DataTimeout the send and receive timeouts keep 45 and 30; the key unscrambles with the
// account name, BaseUrl is kept as written, and the port defaults to "5505".
TEST_F(CaptureWindowStartup, TimeoutsKeepTheirStartValuesWithoutTheKey) {
    WriteConfig("UserAccount=jdoe\r\nUserKey=" + ScrambleText("jdoe", "s3cret") + "\r\nBaseUrl=\\\\server\\feed\r\n");
    form.StartUp();
    EXPECT_EQ(form.ServerSettings.SendTimeout, 45);
    EXPECT_EQ(form.ServerSettings.ReceiveTimeout, 30);
    EXPECT_EQ(form.FtpUser, "jdoe");
    EXPECT_EQ(form.FtpPassword, "s3cret");
    EXPECT_EQ(form.FeedPath, "\\\\server\\feed");
    EXPECT_EQ(form.ServerSettings.Port, "5505");
}

// Only the first line of a cycle gets a leading space in the cycle log; the screen shows each line
// as given, the empty one included.
TEST_F(CaptureWindowStartup, TheFirstLogLineOfACycleStartsWithASpace) {
    form.Log("first");
    form.Log("");
    form.Log("third");
    EXPECT_EQ(form.CycleLogLines(), (std::vector<std::string>{" first", "", "third"}));
    EXPECT_EQ(view.lines, (std::vector<std::string>{"first", "", "third"}));
}

// Each case has its own home with XML mode and AutoStart on; only a stylesheet that parses and
// compiles allows cycles, auto-cycle and the timer. A refusal puts the message after an empty line
// and, where a reason exists, follows it with the quoted path, the reason prefix and more text.
TEST_F(CaptureWindowStartup, XmlModeNeedsALoadableXslDocument) {
    struct Case {
        const char* xsl;
        bool replicate;
        const char* why;  // in the line after the message; nullptr: no such line
    };
    // An empty stylesheet compiles, so it is the one case that replicates; the missing, unclosed
    // and non-XSLT cases are all refused.
    const std::string ns = "version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"";
    const std::string badSelect = "<xsl:stylesheet " + ns +
                                  "><xsl:template match=\"/\"><xsl:value-of select=\"((\"/></xsl:template>"
                                  "</xsl:stylesheet>";
    const std::string notXslt = "<html><body/></html>";
    const std::string empty = "<xsl:stylesheet " + ns + "/>";
    const Case cases[] = {
        {nullptr, false, nullptr},
        {"<not-closed>", false, "Unable to load XML document"},
        // Well-formed, but libxslt cannot compile it: refused at load, with libxslt's reason.
        {badSelect.c_str(), false, "The XSL document is not a valid stylesheet: "},
        {notXslt.c_str(), false, "The XSL document is not a valid stylesheet: "},
        {empty.c_str(), true, nullptr},
    };
    // Each case makes its own TempDir and ScopedEnv, so the fixture's home does not take part.
    for (const Case& c : cases) {
        pwtest::TempDir dir;
        pwtest::ScopedEnv env("PLUMWIRE_HOME", dir.path().c_str());
        dir.write("app_tests.config", "[Plumwire]\r\nUseXMLFiles=1\r\nAutoStart=1\r\n");
        if (c.xsl != nullptr) dir.write("app_tests.xsl", c.xsl);
        RecordingView v;
        TCaptureEngine f(&v);
        f.StartUp();
        EXPECT_EQ(f.XslLoaded, c.replicate);
        EXPECT_EQ(f.CanRunCycle(), c.replicate);
        EXPECT_EQ(f.AutoCycleOn(), c.replicate);
        EXPECT_EQ(f.CycleTimer().Enabled(), c.replicate);
        if (c.replicate) continue;
        const std::string message =
            "Unable to replicate, the XSL document \"app_tests.xsl\" could not be accessed or is invalid!";
        const auto at = std::find(v.lines.begin(), v.lines.end(), message);
        ASSERT_NE(at, v.lines.end());
        EXPECT_EQ(at[-1], "");
        if (c.why == nullptr) {
            EXPECT_EQ(at + 1, v.lines.end());
            continue;
        }
        ASSERT_NE(at + 1, v.lines.end());
        const std::string prefix = "\"" + dir.file("app_tests.xsl") + "\": ";
        // rfind at position 0 checks that the line starts with the quoted path and the reason; the
        // size check then proves more text follows them.
        EXPECT_EQ(at[1].rfind(prefix + c.why, 0), 0u) << at[1];
        EXPECT_GT(at[1].size(), prefix.size() + std::string(c.why).size()) << at[1];
    }
}

TEST_F(CaptureWindowStartup, CodeMapsLoadFromTheMapFileOrAreReported) {
    WriteConfig("AutoStart=0\r\n");
    form.StartUp();
    ASSERT_GE(view.lines.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(view.lines.end() - 2, view.lines.end()),
              (std::vector<std::string>{
                  "Unable to load category mappings from file \"" + form.CodeMapFileName + "\"!",
                  "Unable to load priority mappings from file \"" + form.CodeMapFileName + "\"!"}));
    EXPECT_TRUE(form.CanRunCycle());  // missing maps do not block cycles

    home.write("app_tests.catmap", "[CATMAP]\r\nAllowedCodes=S\r\nItem_US=SPO???|\r\nName_US=Sport\r\n"
                                   "[PRIMAP]\r\nAllowedCodes=1\r\nItem_U1=FLASH|\r\nName_U1=Flash (1)\r\n");
    view.lines.clear();
    form.ApplySettings();
    EXPECT_TRUE(view.lines.empty());
    EXPECT_EQ(form.CategoryMap.MapCode("SPORTS"), "S");
    EXPECT_EQ(form.CategoryMap.MapCode("NEWS"), "?");
    EXPECT_EQ(form.PriorityMap.MapCode("FLASH"), "1");
}
