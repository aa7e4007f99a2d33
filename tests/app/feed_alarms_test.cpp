// The feed's alarms, totals and status line on a clock the tests set: no
// test waits in real time.
#include <gtest/gtest.h>

#include <QDateTime>
#include <string>
#include <vector>

#include "app/feed_alarms.h"
#include "app/feed_totals.h"
#include "app/health_settings.h"
#include "app/status_text.h"

namespace {

// Only the day, hour and minute vary within one fixed month, so a scenario can cross midnight from
// day 2 into day 3.
QDateTime At(int day, int hour, int minute) { return QDateTime(QDate(2026, 3, day), QTime(hour, minute)); }

// Posted stories are named s0.txt, s1.txt and so on, each with the title "Title" and the priority
// code "2", so none of them is a flash story under the settings used here.
TCycleOutcome Cycle(int newStories, int posted = 0, int failed = 0, bool replicationFailed = false,
                    bool stopped = false) {
    TCycleOutcome c;
    c.Ran = true;
    c.NewStories = newStories;
    for (int i = 0; i < posted; ++i) c.Posted.push_back({"s" + std::to_string(i) + ".txt", "Title", "2"});
    c.StoriesFailed = failed;
    c.ReplicationFailed = replicationFailed;
    c.Stopped = stopped;
    return c;
}

// FailedCycles 0 switches the failing-cycles alarm off, so a scenario sees only silence changes.
// From 0 and until 0 mean watched all day, as the "whole day" scenario shows.
THealthSettings Silence(int minutes, int from = 0, int until = 0) {
    THealthSettings s;
    s.SilenceMinutes = minutes;
    s.SilenceFromHour = from;
    s.SilenceUntilHour = until;
    s.FailedCycles = 0;
    return s;
}

// One step of a scenario: a cycle (with new stories or none) or a check
// between cycles, at a time, and what the alarm should be afterwards.
struct Step {
    QDateTime at;
    bool cycle;      // false: a check between cycles
    int newStories;  // for a cycle
    bool silenceOn;  // expected
    const char* changeText;  // the line announced by this step, or null for none
};

// A fresh TFeedAlarms is started at `start`, so the first silence counts from there. After each
// step the silence state is checked. A step expects either no change at all or exactly one
// FeedSilence change whose On flag matches the expected state.
void RunScenario(const char* name, const THealthSettings& settings, const QDateTime& start,
                 const std::vector<Step>& steps) {
    SCOPED_TRACE(name);
    TFeedAlarms alarms;
    alarms.Start(start);
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        SCOPED_TRACE("step " + std::to_string(i) + " at " + s.at.toString(Qt::ISODate).toStdString());
        // The new stories are also passed as posted, so a cycle that has news is a successful one.
        // Because FailedCycles is 0, it raises no failing-cycles change either.
        const std::vector<TAlarmChange> changes =
            s.cycle ? alarms.CycleEnded(Cycle(s.newStories, s.newStories), s.at, settings) : alarms.Tick(s.at, settings);
        EXPECT_EQ(alarms.On(TAlarm::FeedSilence), s.silenceOn);
        if (s.changeText == nullptr) {
            // changes.front() is streamed only when the expectation fails, which means changes is
            // not empty at that point.
            EXPECT_TRUE(changes.empty()) << changes.front().Text;
        } else {
            ASSERT_EQ(changes.size(), 1u);
            EXPECT_EQ(changes[0].Alarm, TAlarm::FeedSilence);
            EXPECT_EQ(changes[0].On, s.silenceOn);
            EXPECT_EQ(changes[0].Text, s.changeText);
        }
    }
}

// Traced from a start at 09:00: 09:59 is still off, and 10:00 turns the alarm on because exactly
// 60 minutes reaches the limit. The story at 10:30 ends it and starts a new count, so 11:29 stays
// off. 11:30 turns it on again, this time at the end of a cycle rather than on a tick.
TEST(FeedAlarms, SilenceStartsAfterItsMinutesAndEndsWithANewStory) {
    RunScenario("whole day, 60 minutes", Silence(60), At(2, 9, 0),
                {
                    {At(2, 9, 59), false, 0, false, nullptr},
                    {At(2, 10, 0), false, 0, true, "Alarm: no new story has arrived for 60 minutes."},
                    {At(2, 10, 15), true, 0, true, nullptr},  // a cycle without news keeps it on
                    {At(2, 10, 30), true, 2, false, "Alarm ended: a new story has arrived."},
                    {At(2, 11, 29), false, 0, false, nullptr},
                    {At(2, 11, 30), true, 0, true, "Alarm: no new story has arrived for 60 minutes."},
                });
    // Silence(0) switches the alarm off: two whole days without a story raise nothing.
    RunScenario("off", Silence(0), At(2, 9, 0), {{At(4, 9, 0), false, 0, false, nullptr}});
}

// In the 06-22 case the last story comes at 21:30, and watching stops at 22:00, so 22:30 and 03:00
// stay off. The morning count starts at 06:00: 06:30 is 30 minutes (off) and 07:00 is 60 (on). At
// 22:00 the hour has left the span, which ends the alarm. In the night case, watching begins at
// 22:00, so 22:30 is 30 minutes. The story at 01:00 ends the alarm, 01:31 is 31 minutes past it,
// and 06:00 is outside the span.
TEST(FeedAlarms, SilenceIsWatchedOnlyInItsHours) {
    // Watched 06:00 to 22:00: the night does not count, and the morning's
    // silence counts from 06:00, not from last night's story.
    RunScenario("06-22", Silence(60, 6, 22), At(2, 20, 0),
                {
                    {At(2, 21, 30), true, 1, false, nullptr},
                    {At(2, 22, 30), false, 0, false, nullptr},
                    {At(3, 3, 0), false, 0, false, nullptr},
                    {At(3, 6, 30), false, 0, false, nullptr},
                    {At(3, 7, 0), false, 0, true, "Alarm: no new story has arrived for 60 minutes."},
                    {At(3, 22, 0), false, 0, false, "Alarm ended: the feed is not watched at this hour."},
                });
    // Watched 22:00 to 06:00 (a night desk): the span wraps past midnight.
    RunScenario("22-06", Silence(30, 22, 6), At(2, 12, 0),
                {
                    {At(2, 21, 0), false, 0, false, nullptr},
                    {At(2, 22, 20), false, 0, false, nullptr},
                    {At(2, 22, 30), false, 0, true, "Alarm: no new story has arrived for 30 minutes."},
                    {At(3, 1, 0), true, 1, false, "Alarm ended: a new story has arrived."},
                    {At(3, 1, 31), false, 0, true, "Alarm: no new story has arrived for 30 minutes."},
                    {At(3, 6, 0), false, 0, false, "Alarm ended: the feed is not watched at this hour."},
                });
}

// Setting the minutes to 0 ends an alarm that is on at the next Tick, with a text naming the
// switched-off setting.
TEST(FeedAlarms, SilenceEndsWhenItsSettingIsSwitchedOff) {
    TFeedAlarms alarms;
    alarms.Start(At(2, 9, 0));
    ASSERT_EQ(alarms.Tick(At(2, 10, 0), Silence(60)).size(), 1u);
    const std::vector<TAlarmChange> changes = alarms.Tick(At(2, 10, 1), Silence(0));
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].Text, "Alarm ended: the feed silence alarm is off.");
}

// Traced with a limit of 3: a replication failure counts, and so does a cycle whose every story
// failed. A stopped cycle leaves the count as it is. The third failure turns the alarm on. One
// posted story resets the count to 0 and ends the alarm, even though the same cycle also had a
// failure. A quiet cycle keeps the count at 0.
TEST(FeedAlarms, FailingCyclesAreCountedInARowAndResetBySuccess) {
    THealthSettings settings = Silence(0);
    settings.FailedCycles = 3;
    struct CycleStep {
        TCycleOutcome outcome;
        int inARow;
        bool on;
        const char* changeText;
    };
    const std::vector<CycleStep> steps = {
        {Cycle(0, 0, 0, true), 1, false, nullptr},            // replication failed
        {Cycle(2, 0, 2), 2, false, nullptr},                  // the store refused every story
        {Cycle(0, 0, 0, true, true), 2, false, nullptr},      // stopped: neither fails nor succeeds
        {Cycle(0, 0, 1), 3, true, "Alarm: 3 cycles in a row have failed."},
        {Cycle(0, 0, 0, true), 4, true, nullptr},
        {Cycle(2, 1, 1), 0, false, "Alarm ended: a cycle succeeded."},  // something was posted
        {Cycle(0), 0, false, nullptr},                         // nothing new is no failure
        {Cycle(0, 0, 0, true), 1, false, nullptr},
    };
    TFeedAlarms alarms;
    alarms.Start(At(2, 9, 0));
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("cycle " + std::to_string(i));
        // Each cycle gets its own minute, 09:00, 09:01 and so on.
        const std::vector<TAlarmChange> changes = alarms.CycleEnded(steps[i].outcome, At(2, 9, int(i)), settings);
        EXPECT_EQ(alarms.FailedCyclesInARow(), steps[i].inARow);
        EXPECT_EQ(alarms.On(TAlarm::FailingCycles), steps[i].on);
        if (steps[i].changeText == nullptr) {
            EXPECT_TRUE(changes.empty());
        } else {
            ASSERT_EQ(changes.size(), 1u);
            EXPECT_EQ(changes[0].Alarm, TAlarm::FailingCycles);
            EXPECT_EQ(changes[0].Text, steps[i].changeText);
        }
    }
    // Switched off: the alarm that is on ends at the next cycle.
    alarms.CycleEnded(Cycle(0, 0, 0, true), At(2, 10, 0), settings);
    // The loop left the count at 1, so this cycle and the one before it bring it to 3 and turn the
    // alarm on again.
    alarms.CycleEnded(Cycle(0, 0, 0, true), At(2, 10, 1), settings);
    ASSERT_TRUE(alarms.On(TAlarm::FailingCycles));
    // With the limit at 0, the next cycle ends the alarm even though it fails as well.
    settings.FailedCycles = 0;
    const std::vector<TAlarmChange> off = alarms.CycleEnded(Cycle(0, 0, 0, true), At(2, 10, 2), settings);
    ASSERT_EQ(off.size(), 1u);
    EXPECT_EQ(off[0].Text, "Alarm ended: the failing cycles alarm is off.");
}

// Traced defaults are 60 minutes, hours 0 and 0, and 3 failed cycles. Negative values become 0.
// Minutes stop at 10080, which is 7 × 24 × 60, and failed cycles stop at 1000. A From of 30 gives
// 23, an Until of 24 gives 0, and a value that is not a number keeps the default. FlashPriorities
// "1, 2;1" reads as "12", without separators or the repeated 1.
TEST(HealthSettings, KeysDefaultsAndClamps) {
    struct Case {
        const char* body;
        int minutes, from, until, failed;
        std::string flash;
        std::string metrics;
    };
    const std::vector<Case> cases = {
        {"", 60, 0, 0, 3, "", ""},
        {"SilenceAlarmMinutes=0\nFailedCyclesAlarm=0", 0, 0, 0, 0, "", ""},
        {"SilenceAlarmMinutes=-5\nFailedCyclesAlarm=-1", 0, 0, 0, 0, "", ""},
        {"SilenceAlarmMinutes=999999\nFailedCyclesAlarm=5000", 10080, 0, 0, 1000, "", ""},
        {"SilenceAlarmFrom=6\nSilenceAlarmUntil=22", 60, 6, 22, 3, "", ""},
        {"SilenceAlarmFrom=30\nSilenceAlarmUntil=24", 60, 23, 0, 3, "", ""},
        {"SilenceAlarmMinutes=abc", 60, 0, 0, 3, "", ""},
        {"FlashPriorities=1, 2;1\nMetricsFile=/var/lib/node/plumwire.prom", 60, 0, 0, 3, "12",
         "/var/lib/node/plumwire.prom"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        TQrKeyValueSections s;
        std::vector<std::string> lines = {"[Plumwire]"};
        std::string body = c.body;
        // Splits the body at each '\n' into the section's lines. An empty body adds no line, so
        // the first case reads pure defaults.
        for (size_t at = 0; !body.empty();) {
            at = body.find('\n');
            lines.push_back(body.substr(0, at));
            body = at == std::string::npos ? "" : body.substr(at + 1);
        }
        s.FromLines(lines);
        // The section name matches the "[Plumwire]" header pushed first.
        const THealthSettings h = THealthSettings::Read(s, "Plumwire");
        EXPECT_EQ(h.SilenceMinutes, c.minutes);
        EXPECT_EQ(h.SilenceFromHour, c.from);
        EXPECT_EQ(h.SilenceUntilHour, c.until);
        EXPECT_EQ(h.FailedCycles, c.failed);
        EXPECT_EQ(h.FlashPriorities, c.flash);
        EXPECT_EQ(h.MetricsFile, c.metrics);
    }
    // The priority code must be one of the characters in FlashPriorities. An empty code is never a
    // flash, and the default empty setting marks nothing as flash.
    THealthSettings flash;
    flash.FlashPriorities = "12";
    EXPECT_TRUE(flash.IsFlash("1"));
    EXPECT_FALSE(flash.IsFlash("3"));
    EXPECT_FALSE(flash.IsFlash(""));
    EXPECT_FALSE(THealthSettings{}.IsFlash("1"));
}

// The second argument of Add is the cycle's flash count, which is where the single FlashStories
// comes from. Failures() adds failed stories and failed cycles, 2 + 1 = 3. At 00:01 the day has
// turned, so Today is 0, while SinceStart keeps 3 + 1 = 4 posted, 2 good cycles and 1 failed one.
TEST(FeedTotals, TodayBeginsAgainAtMidnightAndTheRunKeepsCounting) {
    TFeedTotals totals;
    totals.Add(Cycle(3, 3), 1, At(2, 23, 50));
    totals.Add(Cycle(0, 0, 2), 0, At(2, 23, 55));
    EXPECT_EQ(totals.Today(At(2, 23, 59)).StoriesPosted, 3);
    EXPECT_EQ(totals.Today(At(2, 23, 59)).Failures(), 3);  // two stories and their failed cycle
    EXPECT_EQ(totals.Today(At(3, 0, 1)).StoriesPosted, 0);
    totals.Add(Cycle(1, 1), 0, At(3, 0, 5));
    EXPECT_EQ(totals.Today(At(3, 0, 6)).StoriesPosted, 1);
    EXPECT_EQ(totals.SinceStart().StoriesPosted, 4);
    EXPECT_EQ(totals.SinceStart().FlashStories, 1);
    EXPECT_EQ(totals.SinceStart().CyclesOk, 2);
    EXPECT_EQ(totals.SinceStart().CyclesFailed, 1);
}

// The time shown is LastCycleEnded as hours and minutes. Counts take "story"/"stories" and
// "clip"/"clips" by number. Not-posted, unreadable and not-filed parts appear only when they are
// nonzero. The stopped outcome also has replicationFailed set, yet it reads "stopped", so stopping
// wins.
TEST(StatusText, TellsTheLastCycleTheNextTodayAndTheSilence) {
    TCycleOutcome posted = Cycle(14, 12);
    posted.ClipsFiled = 2;
    TCycleOutcome mixed = Cycle(3, 1, 1);
    mixed.StoriesUnreadable = 1;
    mixed.ClipsFailed = 1;
    const TCycleOutcome failed = Cycle(0, 0, 0, true);
    const TCycleOutcome stopped = Cycle(0, 0, 0, true, true);
    const TCycleOutcome quiet = Cycle(0);
    struct Case {
        const TCycleOutcome* cycle;
        std::string expected;
    };
    for (const Case& c : std::vector<Case>{
             {nullptr, "No cycle yet"},
             {&posted, "Last cycle 14:05: 12 stories, 2 clips posted"},
             {&mixed, "Last cycle 14:05: 1 story, 0 clips posted, 1 story not posted, 1 story unreadable, "
                      "1 clip not filed"},
             {&failed, "Last cycle 14:05: replication failed"},
             {&stopped, "Last cycle 14:05: stopped"},
             {&quiet, "Last cycle 14:05: nothing new"},
         }) {
        TStatusFacts f;
        f.Now = At(2, 14, 6);
        f.LastCycle = c.cycle;
        f.LastCycleEnded = At(2, 14, 5);
        EXPECT_EQ(LastCycleText(f), c.expected);
    }

    // StatusLine joins its parts with " | ". The last new story at 14:01, seen at 14:06, reads "5
    // min ago".
    TStatusFacts f;
    f.Now = At(2, 14, 6);
    f.LastCycle = &posted;
    f.LastCycleEnded = At(2, 14, 5);
    f.NextCycle = At(2, 14, 20);
    f.Today.StoriesPosted = 140;
    f.Today.ClipsFiled = 1;
    f.Today.StoriesFailed = 1;
    f.LastNewStory = At(2, 14, 1);
    f.Started = At(2, 8, 0);
    EXPECT_EQ(StatusLine(f),
              "Last cycle 14:05: 12 stories, 2 clips posted | Next cycle 14:20 | Today 140 stories, 1 clip, "
              "1 failure | Last new story 5 min ago");
    // With no NextCycle the line reads "Automatic cycles off". With no LastNewStory it falls back
    // to Started, shown with its date here because 2026-03-01 is an earlier day. Unconfirmed
    // stories appear only when there are some, and StatusSummary puts the alarm text first.
    f.NextCycle = QDateTime();
    f.LastNewStory = QDateTime();
    f.Today.StoriesUnconfirmed = 2;
    f.Started = At(1, 8, 0);
    f.Alarm = "ALARM: no new story for 90 minutes";
    EXPECT_EQ(StatusSummary(f),
              "ALARM: no new story for 90 minutes | Last cycle 14:05: 12 stories, 2 clips posted | Automatic "
              "cycles off | Today 140 stories, 1 clip, 1 failure, 2 unconfirmed | No new story since "
              "2026-03-01 08:00");
    // A busy cycle shows as its own segment between separators.
    f.CycleBusy = true;
    EXPECT_NE(StatusLine(f).find(" | Cycle running | "), std::string::npos);
}

}  // namespace
