/*
 * Builds the Prometheus text for the feed's facts and writes it atomically. TMetricsWriter gathers
 * the lines in one string. Family adds the HELP and TYPE lines, Sample adds one "name value" line,
 * and One does both for a metric with a single sample. Labelled families call Family once and then
 * Sample once per label. MetricsText fills the writer in a fixed order, and WriteMetricsFile
 * writes the result through pw::AtomicFileWriter, setting the mode before the commit.
 */
#include "app/metrics_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/files.h"

namespace {

// std::to_chars with no format gives the shortest text that reads back to the same double, so 3
// becomes "3" and 0.5 becomes "0.5"; 64 characters hold any double.
std::string Number(double value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

class TMetricsWriter {
public:
    void Family(const char* name, const char* type, const char* help) {
        text_ += std::string("# HELP ") + name + " " + help + "\n";
        text_ += std::string("# TYPE ") + name + " " + type + "\n";
    }
    void Sample(const std::string& name, double value) { text_ += name + " " + Number(value) + "\n"; }
    void One(const char* name, const char* type, const char* help, double value) {
        Family(name, type, help);
        Sample(name, value);
    }
    const std::string& Text() const { return text_; }

private:
    std::string text_;
};

// Unix time in seconds; 0 for a time that never was.
double UnixTime(const QDateTime& time) {
    // Milliseconds divided by 1000 keep the fraction: 1500 ms after the epoch gives 1.5.
    return time.isValid() ? static_cast<double>(time.toMSecsSinceEpoch()) / 1000.0 : 0.0;
}

}  // namespace

std::string MetricsText(const TMetricsFacts& f) {
    const TFeedCounters& c = f.Counters;
    TMetricsWriter w;
    w.One("plumwire_stories_posted_total", "counter", "Stories posted to the wire store.",
          static_cast<double>(c.StoriesPosted));
    w.One("plumwire_stories_failed_total", "counter", "Stories whose post to the wire store failed.",
          static_cast<double>(c.StoriesFailed));
    w.One("plumwire_stories_unconfirmed_total", "counter",
          "Stories sent to the wire store without its confirmation.", static_cast<double>(c.StoriesUnconfirmed));
    w.One("plumwire_flash_stories_posted_total", "counter", "Posted stories with a flash priority code.",
          static_cast<double>(c.FlashStories));
    w.One("plumwire_clips_filed_total", "counter", "Audio clips filed into the station's audio list.",
          static_cast<double>(c.ClipsFiled));
    w.One("plumwire_clips_failed_total", "counter", "Audio clips that could not be filed.",
          static_cast<double>(c.ClipsFailed));
    // The three cycle results share one HELP and TYPE header, and each sample carries its own
    // result label.
    w.Family("plumwire_cycles_total", "counter", "Cycles by result (ok, failed, stopped).");
    w.Sample("plumwire_cycles_total{result=\"ok\"}", static_cast<double>(c.CyclesOk));
    w.Sample("plumwire_cycles_total{result=\"failed\"}", static_cast<double>(c.CyclesFailed));
    w.Sample("plumwire_cycles_total{result=\"stopped\"}", static_cast<double>(c.CyclesStopped));
    w.One("plumwire_downloaded_bytes_total", "counter", "Bytes of the feed's files copied into the cache.",
          static_cast<double>(c.BytesDownloaded));
    w.One("plumwire_last_success_timestamp_seconds", "gauge",
          "Unix time the last successful cycle ended (0: none since the start).", UnixTime(f.LastSuccess));
    w.One("plumwire_last_new_story_timestamp_seconds", "gauge",
          "Unix time the last new story arrived (0: none since the start).", UnixTime(f.LastNewStory));
    w.One("plumwire_last_cycle_duration_seconds", "gauge",
          "Duration of the last cycle, its posting run included.", f.LastCycleSeconds);
    w.Family("plumwire_cache_list_entries", "gauge", "Entries in the cache lists (text, audio).");
    w.Sample("plumwire_cache_list_entries{list=\"text\"}", static_cast<double>(f.TextListEntries));
    w.Sample("plumwire_cache_list_entries{list=\"audio\"}", static_cast<double>(f.AudioListEntries));
    w.Family("plumwire_alarm", "gauge", "Whether an alarm is on (1) or off (0).");
    // The bool becomes 1 or 0 and is then passed on as a double.
    w.Sample("plumwire_alarm{alarm=\"feed_silence\"}", f.SilenceAlarm ? 1 : 0);
    w.Sample("plumwire_alarm{alarm=\"failing_cycles\"}", f.FailingAlarm ? 1 : 0);
    return w.Text();
}

void WriteMetricsFile(const std::string& path, const TMetricsFacts& facts) {
    pw::AtomicFileWriter writer(path, 0644);
    writer.Write(MetricsText(facts));
    // Readable by the collector, which runs as another user, whatever the
    // service's umask (0077) leaves of the mode.
    if (::chmod(writer.TempPath().c_str(), 0644) != 0)
        throw pw::EFileError("Cannot make \"" + path + "\" readable. " + std::strerror(errno));
    writer.Commit();
}
