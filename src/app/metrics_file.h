#pragma once
// The metrics file: the feed's counters and gauges in Prometheus's text
// exposition format, for node_exporter's textfile collector (which reads
// "*.prom" files from its folder). Written whole to a temporary file and
// renamed, so the collector never reads half a file.

#include <QDateTime>
#include <cstdint>
#include <string>

#include "app/feed_totals.h"

struct TMetricsFacts {
    TFeedCounters Counters;          // since the program started
    QDateTime LastSuccess;           // end of the last successful cycle; invalid when none
    QDateTime LastNewStory;          // invalid when none
    double LastCycleSeconds = 0;     // the last cycle's duration
    std::int64_t TextListEntries = 0;
    std::int64_t AudioListEntries = 0;
    bool SilenceAlarm = false;
    bool FailingAlarm = false;
};

std::string MetricsText(const TMetricsFacts& facts);
// Throws when the file cannot be written; the old file is then left whole.
void WriteMetricsFile(const std::string& path, const TMetricsFacts& facts);
