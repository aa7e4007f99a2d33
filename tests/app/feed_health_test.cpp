// The feed's health over real cycles: a folder feed, the project's wire store,
// the capture engine, and a clock the test sets. The status line, the flash
// stories, the alarms in the activity log and the metrics file (read back by
// the Prometheus client library's parser).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/feed_health.h"
#include "app_fixture.h"
#include "support/ftp_server.h"
#include "support/wirestore_server.h"

namespace {

// A plain-text story in the agency's format; its priority code is the digit
// after the category.
std::string Story(const std::string& title, char priority) {
    // The routing line is padded with spaces to 88 characters. The priority character follows
    // "VADNWS" on the category line.
    std::string routing = "ZCZC 0100";
    routing.resize(88, ' ');
    return routing + "\r\n" + title + "\r\nVADNWS" + priority + " TEST STORY\r\n\r\n" + title +
           " happened today, and people talked about it at length.\r\nMore text follows.\r\nNNNN\r\n";
}

struct Sample {
    std::string type;
    double value = 0;
};

// family|sample|labels -> type and value, and family -> help, as the Python
// client library's parser reads the file.
struct ParsedMetrics {
    // Keyed by sample name, "|" and the labels exactly as the parser prints them, for example
    // "plumwire_cycles_total|result=ok".
    std::map<std::string, Sample> samples;
    std::map<std::string, std::string> help;
    std::string error;

    // A missing sample gives -1, so a check such as "at least 0" fails when the sample is absent.
    double Value(const std::string& sample, const std::string& labels = "") const {
        const auto it = samples.find(sample + "|" + labels);
        return it == samples.end() ? -1 : it->second.value;
    }
};

// Runs the support script with stderr merged into the output. Each output line is split at tabs:
// three fields starting with "help" give a family's help text, and five fields give the type,
// sample name, labels and value. A nonzero exit stores the whole output as the error, yet its
// lines are still parsed.
ParsedMetrics ParseMetrics(const std::string& path) {
    ParsedMetrics parsed;
    const std::string command =
        "/usr/bin/python3 '" + pwtest::SupportFilePath("parse_metrics.py") + "' '" + path + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        parsed.error = "cannot run the parser";
        return parsed;
    }
    std::string output;
    char buffer[4096];
    // Reads until fread returns 0, at the end of the pipe.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    if (pclose(pipe) != 0) parsed.error = output;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::vector<std::string> f;
        const std::string line = output.substr(start, end - start);
        for (size_t at = 0;;) {
            const size_t tab = line.find('\t', at);
            f.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
            if (tab == std::string::npos) break;
            at = tab + 1;
        }
        if (f.size() == 3 && f[0] == "help") parsed.help[f[1]] = f[2];
        // std::stod throws on a value that is not a number, which fails the test with an
        // exception.
        if (f.size() == 5) parsed.samples[f[2] + "|" + f[3]] = {f[1], std::stod(f[4])};
        start = end + 1;
    }
    return parsed;
}

// Each test gets its own feed folder and wire store, and a clock held in `now` that starts at
// 2026-03-02 09:00. The callbacks only record the flash titles and alarm changes they receive.
class FeedHealthTest : public testing::Test, public apptest::HomeFixture {
protected:
    pwtest::TempDir feed;
    std::unique_ptr<pwtest::WireStoreServer> wirestore = std::make_unique<pwtest::WireStoreServer>();
    apptest::RecordingView view;
    std::unique_ptr<TCaptureEngine> engine;
    std::unique_ptr<TFeedHealth> health;
    QDateTime now{QDate(2026, 3, 2), QTime(9, 0)};
    std::vector<std::string> flashes;
    std::vector<TAlarmChange> changes;
    std::string metricsPath = home.file("plumwire.prom");

    // The catmap and config are written before the engine is built, and the clock and callbacks
    // are set before StartUp and Start, so nothing from start-up is missed.
    void Start(const std::string& extraSettings) {
        home.write(ProgramName() + ".catmap", pw::ReadFileBytes(apptest::DemoPath("plumwire.catmap")));
        WriteConfig("UseFtp=0\r\nBaseUrl=" + feed.path() + "/\r\nWireStorePort=" + wirestore->portText() +
                    "\r\nConnectTimeOut=5\r\nDataTimeout=5\r\nDownloadAudio=0\r\nMetricsFile=" + metricsPath +
                    "\r\n" + extraSettings);
        engine = std::make_unique<TCaptureEngine>(&view);
        health = std::make_unique<TFeedHealth>(*engine);
        health->Clock = [this] { return now; };
        health->OnFlashStory = [this](const TPostedStory& story) { flashes.push_back(story.Title); };
        health->OnAlarmChange = [this](const TAlarmChange& change) { changes.push_back(change); };
        engine->StartUp();
        health->Start();
    }
    // The clock moves forward before the cycle runs, so Cycle(5) from 09:00 shows as "Last cycle
    // 09:05".
    void Cycle(int minutesLater) {
        now = now.addSecs(minutesLater * 60);
        ASSERT_TRUE(apptest::RunCycle(*engine, view));
    }
};

// Timeline: start at 09:00, cycle 1 at 09:05, then failing cycles at 09:15 and 09:25. The story
// found at 09:15 is the last new one, so the check at 09:45 is 30 minutes after it. That is also
// why the last-new-story metric is now minus 30 minutes, while the last success stays at 09:05.
TEST_F(FeedHealthTest, KnownCyclesGiveTheStatusFlashesAlarmsAndMetrics) {
    Start("FlashPriorities=1\r\nFailedCyclesAlarm=2\r\nSilenceAlarmMinutes=30\r\n");
    EXPECT_EQ(health->Status(), "No cycle yet | Automatic cycles off | Today 0 stories, 0 clips, 0 failures | "
                                "No new story since 09:00");
    // The metrics file exists from the start, all counters at 0.
    ParsedMetrics m = ParseMetrics(metricsPath);
    ASSERT_EQ(m.error, "");
    EXPECT_EQ(m.Value("plumwire_stories_posted_total"), 0);

    // Cycle 1: two stories, one of them a flash (priority 1), both posted.
    const std::string one = Story("Flash one", '1'), two = Story("Routine two", '4');
    feed.write("s1.txt", one);
    feed.write("s2.txt", two);
    Cycle(5);
    // Only priority 1 counts as flash under FlashPriorities=1. The rfind at position 0 checks that
    // the title starts with "Flash one".
    ASSERT_EQ(flashes.size(), 1u);
    EXPECT_EQ(flashes[0].rfind("Flash one", 0), 0u) << flashes[0];
    EXPECT_EQ(health->Status(), "Last cycle 09:05: 2 stories, 0 clips posted | Automatic cycles off | Today "
                                "2 stories, 0 clips, 0 failures | Last new story 0 min ago");
    const QDateTime firstStory = now;

    // Cycle 2 and 3: the store is gone, a new story cannot be posted twice:
    // the failing cycles alarm starts, in the activity log too.
    wirestore.reset();
    feed.write("s3.txt", Story("Third", '2'));
    Cycle(10);
    // One failed cycle is below the limit of 2.
    EXPECT_TRUE(changes.empty());
    Cycle(10);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].Alarm, TAlarm::FailingCycles);
    EXPECT_TRUE(view.Has("Alarm: 2 cycles in a row have failed.")) << "the alarm is in the activity log";
    // The 4 failures are the Third story failing once in each of the two cycles, plus the two
    // failed cycles themselves.
    EXPECT_EQ(health->Status(), "Last cycle 09:25: 1 story not posted | Automatic cycles off | Today 2 stories, "
                                "0 clips, 4 failures | Last new story 10 min ago");
    EXPECT_EQ(health->AlarmText(), "ALARM: 2 failed cycles in a row");

    // Between cycles, the silence alarm starts on the check.
    now = now.addSecs(20 * 60);
    health->Check();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[1].Text, "Alarm: no new story has arrived for 30 minutes.");
    // Both alarms lead the summary, joined by "; " with silence first.
    EXPECT_EQ(health->Summary().rfind("ALARM: no new story for 30 minutes; ALARM: 2 failed cycles in a row | ", 0),
              0u)
        << health->Summary();

    m = ParseMetrics(metricsPath);
    ASSERT_EQ(m.error, "");
    // Downloaded bytes count all three stories, including Third, which was never posted.
    const std::int64_t bytes = static_cast<std::int64_t>(one.size() + two.size() + Story("Third", '2').size());
    const std::vector<std::pair<std::string, double>> expected = {
        {"plumwire_stories_posted_total|", 2},
        {"plumwire_stories_failed_total|", 2},
        {"plumwire_stories_unconfirmed_total|", 0},
        {"plumwire_flash_stories_posted_total|", 1},
        {"plumwire_clips_filed_total|", 0},
        {"plumwire_clips_failed_total|", 0},
        {"plumwire_cycles_total|result=ok", 1},
        {"plumwire_cycles_total|result=failed", 2},
        {"plumwire_cycles_total|result=stopped", 0},
        {"plumwire_downloaded_bytes_total|", static_cast<double>(bytes)},
        {"plumwire_last_new_story_timestamp_seconds|", static_cast<double>(now.addSecs(-30 * 60).toSecsSinceEpoch())},
        {"plumwire_last_success_timestamp_seconds|", static_cast<double>(firstStory.toSecsSinceEpoch())},
        {"plumwire_cache_list_entries|list=text", 3},
        {"plumwire_cache_list_entries|list=audio", 0},
        {"plumwire_alarm|alarm=feed_silence", 1},
        {"plumwire_alarm|alarm=failing_cycles", 1},
    };
    for (const auto& [key, value] : expected) {
        SCOPED_TRACE(key);
        ASSERT_EQ(m.samples.count(key), 1u);
        EXPECT_DOUBLE_EQ(m.samples[key].value, value);
    }
    EXPECT_EQ(m.samples["plumwire_stories_posted_total|"].type, "counter");
    EXPECT_EQ(m.samples["plumwire_alarm|alarm=feed_silence"].type, "gauge");
    EXPECT_GE(m.Value("plumwire_last_cycle_duration_seconds"), 0);
    for (const auto& [family, text] : m.help) EXPECT_FALSE(text.empty()) << family;

    // The store is back: the story is posted, the failing alarm ends.
    wirestore = std::make_unique<pwtest::WireStoreServer>();
    // The new server listens on a new port, so the config is rewritten and then reloaded into the
    // running engine before the next cycle.
    WriteConfig("UseFtp=0\r\nBaseUrl=" + feed.path() + "/\r\nWireStorePort=" + wirestore->portText() +
                "\r\nDownloadAudio=0\r\nMetricsFile=" + metricsPath + "\r\nFailedCyclesAlarm=2\r\n");
    ASSERT_TRUE(engine->Settings().LoadFromFile(ConfigPath()));
    engine->ApplySettings();
    // The pending Third story is posted, so this cycle succeeds and ends the failing-cycles alarm.
    Cycle(1);
    EXPECT_TRUE(view.Has("Alarm ended: a cycle succeeded.")) << "the end is in the activity log";
    EXPECT_FALSE(health->Alarms().On(TAlarm::FailingCycles));
}

TEST_F(FeedHealthTest, AMetricsFileThatCannotBeWrittenIsLoggedOnceAndLeavesTheCycleAlone) {
    // The folder does not exist, so the metrics file cannot be written.
    metricsPath = home.file("no-such-folder/plumwire.prom");
    auto logged = [this] {
        int n = 0;
        for (const std::string& line : view.all) n += line.rfind("Unable to write the metrics file", 0) == 0;
        return n;
    };
    Start("");
    EXPECT_EQ(logged(), 1);
    feed.write("s1.txt", Story("One", '2'));
    Cycle(1);
    Cycle(1);
    EXPECT_EQ(logged(), 0) << "logged at the start, not again in the cycles";
    EXPECT_EQ(health->Totals().SinceStart().StoriesPosted, 1);
}

TEST_F(FeedHealthTest, TheMetricsFileIsReadableByTheCollectorWhateverTheUmask) {
    // The service's umask; the collector runs as another user.
    struct UmaskScope {
        // A 077 umask is set for the test and restored by the destructor. The file must still end
        // up with mode 0644.
        mode_t old = ::umask(077);
        ~UmaskScope() { ::umask(old); }
    } scope;
    Start("");
    struct stat st {};
    ASSERT_EQ(::stat(metricsPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

}  // namespace
