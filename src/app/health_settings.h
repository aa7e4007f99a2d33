#pragma once
// The settings of the feed's health watch: the two alarms, the stories that
// count as flashes and the metrics file. Read from the program's settings
// file whenever they are needed, so that a changed file (the options dialog,
// a reload) takes effect at the next check.

#include <QTime>
#include <string>

#include "settings/key_value_sections.h"

struct THealthSettings {
    // Feed silence: minutes without a new story before the alarm (0 = off),
    // watched only from SilenceFromHour until SilenceUntilHour (local time,
    // whole hours; equal hours watch the whole day, a start after the end
    // wraps past midnight).
    int SilenceMinutes = 60;
    int SilenceFromHour = 0;
    int SilenceUntilHour = 0;
    // Failing cycles: this many failed cycles in a row start the alarm (0 = off).
    int FailedCycles = 3;
    // Posted priority codes (one character each) that make a story a flash;
    // empty = none.
    std::string FlashPriorities;
    // Where the metrics file is written after each cycle; empty = not written.
    std::string MetricsFile;

    static THealthSettings Read(const TQrKeyValueSections& settings, const char* section);

    bool WatchesWholeDay() const { return SilenceFromHour == SilenceUntilHour; }
    // True when the silence alarm is watched at this local time of day.
    bool SilenceWatchedAt(const QTime& time) const;
    bool IsFlash(const std::string& priority) const;
};
