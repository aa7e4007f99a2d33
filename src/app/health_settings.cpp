/*
 * Reads the health-watch settings from one section, clamping each number into its range and
 * keeping each priority character once; the two checks then answer from the values read.
 */
#include "app/health_settings.h"

#include <algorithm>

THealthSettings THealthSettings::Read(const TQrKeyValueSections& s, const char* section) {
    THealthSettings h;
    // A week of silence is the longest alarm that still makes sense; larger
    // values are read as a week, negative ones as off.
    h.SilenceMinutes = std::clamp(s.GetInteger(section, "SilenceAlarmMinutes", h.SilenceMinutes), 0, 7 * 24 * 60);
    h.SilenceFromHour = std::clamp(s.GetInteger(section, "SilenceAlarmFrom", h.SilenceFromHour), 0, 23);
    // Clamping to 24 and then taking % 24 turns an end of 24 into 0, so "from 0 until 24" becomes
    // equal hours, which watches the whole day.
    h.SilenceUntilHour = std::clamp(s.GetInteger(section, "SilenceAlarmUntil", h.SilenceUntilHour), 0, 24) % 24;
    h.FailedCycles = std::clamp(s.GetInteger(section, "FailedCyclesAlarm", h.FailedCycles), 0, 1000);
    for (const char c : s.GetValue(section, "FlashPriorities", "")) {
        if (c == ',' || c == ' ' || c == ';') continue;
        // Separators are dropped and repeats kept once: "F, U;F" gives "FU".
        if (h.FlashPriorities.find(c) == std::string::npos) h.FlashPriorities += c;
    }
    h.MetricsFile = s.GetValue(section, "MetricsFile", "");
    return h;
}

bool THealthSettings::SilenceWatchedAt(const QTime& time) const {
    if (WatchesWholeDay()) return true;
    const int hour = time.hour();
    if (SilenceFromHour < SilenceUntilHour) return hour >= SilenceFromHour && hour < SilenceUntilHour;
    // A start after the end wraps past midnight: from 22 until 6, hours 23 and 3 are watched and
    // hour 12 is not.
    return hour >= SilenceFromHour || hour < SilenceUntilHour;
}

bool THealthSettings::IsFlash(const std::string& priority) const {
    return !priority.empty() && !FlashPriorities.empty() && FlashPriorities.find(priority[0]) != std::string::npos;
}
