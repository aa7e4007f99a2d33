#pragma once
// The FTP LIST parser: reads the Unix ("ls -l") and the DOS/IIS listing
// styles, line by line, and the date rules that turn a listed time into the
// local date the FTP source compares and stamps on its copies.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/datetime.h"

enum class TFtpEntryKind { File, Directory, Link, Other };

struct TFtpListEntry {
    std::string Name;        // for a link, the part before " -> "
    std::string LinkTarget;  // the part after " -> ", for links
    TFtpEntryKind Kind = TFtpEntryKind::File;
    std::uint64_t Size = 0;
    // The listed time as the server gives it (its own time basis), to the
    // minute or second the line holds. A Unix line without a year gets the
    // year that puts it in the past (see ParseFtpListLine).
    pw::TDateTime Date = 0;
    bool YearListed = true;  // false for a Unix "Mar 15 14:30" line
    // How precise Date is, in seconds: the change happened in [Date, Date +
    // DateResolution). 60 for "14:30", 1 for "14:30:05", a day for a line
    // that shows only the date.
    int DateResolution = 60;
};

// Parses one line (a trailing CR is ignored). False for lines that are no
// entry: "total N", blank lines, anything unrecognised. serverNow is the
// current time in the listing's time basis; a Unix date without a year takes
// the latest year in which that date exists and is no more than one day after
// serverNow (a day of slack for clocks and time zones), as FTP clients do.
bool ParseFtpListLine(std::string_view line, pw::TDateTime serverNow, TFtpListEntry& entry);

// A LIST answer read as it arrives, in pieces cut anywhere: each line is
// parsed as soon as its line end arrives and its entry handed to OnEntry, so
// that only the unfinished last line is held, never the answer. A line longer
// than kMaxLineBytes is unreadable (kept cut, like any unreadable line) and
// is not held past that length.
// Blank lines and a "total N" line are no entries and no fault; every other
// line that ParseFtpListLine cannot read (another language's month names, a
// format we do not know, a damaged line) is kept in Unreadable, without its
// line end, so that the caller can report it and take care: the line may
// name a file. Only the first kMaxKeptUnreadable such lines are kept (each
// cut to kMaxUnreadableLineBytes bytes); UnreadableCount counts them all, so
// that a hostile listing costs memory for the entries, not for its garbage.
class TFtpListingReader {
public:
    // Far above any real line: a name of 255 characters of three bytes each,
    // or a link to a path of PATH_MAX bytes, with room for the columns.
    static constexpr size_t kMaxLineBytes = 16 * 1024;
    static constexpr size_t kMaxKeptUnreadable = 20;
    static constexpr size_t kMaxUnreadableLineBytes = 300;

    using TOnEntry = std::function<void(TFtpListEntry& entry)>;
    TFtpListingReader(pw::TDateTime serverNow, TOnEntry onEntry);

    void Feed(std::string_view piece);
    // The last line, when the answer does not end with a line end.
    void Finish();

    const std::vector<std::string>& Unreadable() const { return Unreadable_; }
    size_t UnreadableCount() const { return UnreadableCount_; }
    // The bytes held for the unfinished line and the unreadable lines kept.
    size_t RetainedBytes() const;

private:
    void TakeLine(std::string_view line, bool cut);
    void AddUnreadable(std::string_view line, bool cut);

    pw::TDateTime ServerNow_;
    TOnEntry OnEntry_;
    std::string Pending_;    // the line so far, up to kMaxLineBytes
    bool PendingCut_ = false;  // it was longer: the rest is dropped up to the line end
    std::vector<std::string> Unreadable_;
    size_t UnreadableCount_ = 0;
};

// True for a line that is blank or the "total N" line of a Unix listing.
bool IsFtpListingFiller(std::string_view line);

// The date rules of the FTP source for one listed time:
// - useUtcTime: the listed time is UTC and is turned into local time;
// - the time is cut to two-second steps;
// - ignoreYear: the year becomes nowLocal's year, keeping month, day and time,
//   except for 31 December, which keeps its year (a year-end file listed in
//   January stays in the old year); and except for 29 February when the
//   current year has no such day, which keeps its listed year rather than
//   inventing another day.
pw::TDateTime FtpListingDateToLocal(pw::TDateTime listed, bool useUtcTime, bool ignoreYear,
                                    pw::TDateTime nowLocal);
