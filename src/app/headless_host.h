#pragma once
// The headless mode's host of the capture engine: every activity-log line
// goes to a text stream (standard output) after a local time stamp, flushed
// line by line so a service manager's journal has each line at once. Lines
// are converted from the program's code page (Windows-1252) to UTF-8.

#include <functional>
#include <ostream>
#include <string>

#include "app/capture_host.h"

class THeadlessHost : public TCaptureHost {
public:
    // stamp gives the prefix of each line; the default is the local time as
    // "YYYY-MM-DD HH:MM:SS".
    explicit THeadlessHost(std::ostream& out, std::function<std::string()> stamp = {});

    void ControlsChanged() override {}
    // The line's priority follows its wording (LogLinePriority).
    void WriteLogLine(const std::string& text) override;
    // When on, each line starts with "<N>", its syslog priority, for the
    // journal (which strips it); on when standard output is the journal.
    void SetJournalPriorities(bool on) { journalPriorities_ = on; }
    // The terminal is cleared for each cycle; a log keeps every line.
    void ResetScreen() override {}

    // "YYYY-MM-DD HH:MM:SS" of the local time now.
    static std::string LocalTimeStamp();

private:
    std::ostream& out_;
    std::function<std::string()> stamp_;
    bool journalPriorities_ = false;
};
