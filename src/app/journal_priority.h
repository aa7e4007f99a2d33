#pragma once
// Log priorities for the journal. When standard output is attached to the
// journal (systemd names the stream in JOURNAL_STREAM), each line may start
// with "<N>", N a syslog priority, which the journal takes as the line's
// priority and strips.

#include <string>

enum TLogPriority : int { kLogError = 3, kLogWarning = 4, kLogNotice = 5, kLogInfo = 6 };

// True when the file descriptor is the stream JOURNAL_STREAM names ("device:inode").
bool StreamIsJournal(int fd);

// The priority of an activity-log line, by the program's own wording: the
// failure messages, the alarms, skipped files; everything else is information.
TLogPriority LogLinePriority(const std::string& text);
