/*
 * Builds the one-line status text from a TStatusFacts snapshot. LastCycleText describes the last
 * cycle. StatusLine adds the next cycle, today's counts and the time since the last new story, and
 * StatusSummary puts the alarm in front.
 */
#include "app/status_text.h"

#include "app/feed_alarms.h"

namespace {

// Only exactly 1 is singular: "0 stories", "1 story", "2 stories".
std::string Count(std::int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string Clock(const QDateTime& time, const QDateTime& now) {
    // A time on another day than today says which day.
    const char* format = time.date() == now.date() ? "HH:mm" : "yyyy-MM-dd HH:mm";
    return time.toString(QString::fromLatin1(format)).toStdString();
}

void Append(std::string& text, const std::string& part) {
    // The comma goes only between parts, never before the first.
    if (!text.empty()) text += ", ";
    text += part;
}

}  // namespace

std::string LastCycleText(const TStatusFacts& f) {
    if (f.LastCycle == nullptr) return "No cycle yet";
    const TCycleOutcome& c = *f.LastCycle;
    std::string what;
    // Stopped wins whether or not replication failed; "replication failed" appears only when the
    // cycle was not stopped.
    if (c.ReplicationFailed) what = c.Stopped ? "stopped" : "replication failed";
    if (!c.ReplicationFailed && c.Stopped) what = "stopped";
    const int posted = c.StoriesPosted();
    // When either count is nonzero both are shown, giving for example "3 stories, 0 clips posted".
    if (posted > 0 || c.ClipsFiled > 0)
        Append(what, Count(posted, "story", "stories") + ", " + Count(c.ClipsFiled, "clip", "clips") + " posted");
    if (c.StoriesFailed > 0) Append(what, Count(c.StoriesFailed, "story", "stories") + " not posted");
    if (c.StoriesUnreadable > 0) Append(what, Count(c.StoriesUnreadable, "story", "stories") + " unreadable");
    if (c.ClipsFailed > 0) Append(what, Count(c.ClipsFailed, "clip", "clips") + " not filed");
    // This is reached only with no failure or stop and every count zero.
    if (what.empty()) what = "nothing new";
    return "Last cycle " + Clock(f.LastCycleEnded, f.Now) + ": " + what;
}

std::string StatusLine(const TStatusFacts& f) {
    std::string text = LastCycleText(f);
    if (f.CycleBusy)
        text += " | Cycle running";
    else if (f.NextCycle.isValid())
        text += " | Next cycle " + Clock(f.NextCycle, f.Now);
    else
        text += " | Automatic cycles off";
    text += " | Today " + Count(f.Today.StoriesPosted, "story", "stories") + ", " +
            Count(f.Today.ClipsFiled, "clip", "clips") + ", " + Count(f.Today.Failures(), "failure", "failures");
    if (f.Today.StoriesUnconfirmed > 0) text += ", " + std::to_string(f.Today.StoriesUnconfirmed) + " unconfirmed";
    if (f.LastNewStory.isValid())
        text += " | Last new story " + std::to_string(f.LastNewStory.secsTo(f.Now) / 60) + " min ago";
    else
        text += " | No new story since " + Clock(f.Started, f.Now);
    return text;
}

std::string StatusSummary(const TStatusFacts& f) {
    const std::string line = StatusLine(f);
    return f.Alarm.empty() ? line : f.Alarm + " | " + line;
}
