/*
 * Decides whether a descriptor is the journal's stream, and picks a syslog priority for each
 * activity-log line from its opening words or its last character.
 */
#include "app/journal_priority.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

namespace {

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

bool StreamIsJournal(int fd) {
    const char* value = std::getenv("JOURNAL_STREAM");
    if (value == nullptr || value[0] == '\0') return false;
    unsigned long long device = 0, inode = 0;
    char end = 0;
    // Exactly two numbers must match: any trailing character fills end and makes the count 3, so
    // "8:1234x" is refused.
    if (std::sscanf(value, "%llu:%llu%c", &device, &inode, &end) != 2) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    return static_cast<unsigned long long>(st.st_dev) == device && static_cast<unsigned long long>(st.st_ino) == inode;
}

TLogPriority LogLinePriority(const std::string& text) {
    // "Alarm ended" is tested before the broader "Alarm", so an ended alarm is a notice rather
    // than a warning.
    if (StartsWith(text, "Alarm ended")) return kLogNotice;
    if (StartsWith(text, "Alarm") || StartsWith(text, "Skipped ")) return kLogWarning;
    if (StartsWith(text, "Unable to") || StartsWith(text, "Failed to") || StartsWith(text, "Error:") ||
        StartsWith(text, "Headless mode: the start-up failed") || StartsWith(text, "Headless mode: no cycle"))
        return kLogError;
    // The failure messages of the replicators and the lists end with "!".
    if (!text.empty() && text.back() == '!') return kLogError;
    return kLogInfo;
}
