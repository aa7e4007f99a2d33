/*
 * Parses FTP LIST output into entries. TFtpListingReader takes raw chunks through Feed, splits
 * them at newlines and bounds each stored line, then hands each line to ParseFtpListLine, which
 * tries the Unix long format before the DOS one. Parsed entries go to the OnEntry callback; blank
 * and "total N" lines are dropped, and other lines are counted, with a bounded number kept as
 * text. Finish must follow the last Feed to flush a final line that has no newline.
 * FtpListingDateToLocal turns a listed date into the local two-second-step value used for
 * comparison.
 */
#include "replicate/ftp_listing.h"

#include <array>
#include <charconv>

#include "platform/codepage.h"
#include "replicate/file_dates.h"

namespace {

// A word of a line with its byte offsets, so a name can be cut from the original line with its
// inner spaces intact.
struct Token {
    size_t begin = 0;
    size_t end = 0;
    std::string_view text;
};

// Splits on spaces and tabs only; runs of them collapse, so no token is empty. Example: "a  b"
// gives {0,1,"a"} and {3,4,"b"}.
std::vector<Token> Tokenize(std::string_view line) {
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        tokens.push_back({start, i, line.substr(start, i - start)});
    }
    return tokens;
}

// False on empty input, so an empty field never counts as a number.
bool AllDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Accepts digits only; a value past 64 bits fails through from_chars' error code.
bool ParseUInt(std::string_view s, std::uint64_t& value) {
    if (!AllDigits(s)) return false;
    const auto res = std::from_chars(s.data(), s.data() + s.size(), value);
    return res.ec == std::errc() && res.ptr == s.data() + s.size();
}

bool ParseInt(std::string_view s, int& value) {
    std::uint64_t v = 0;
    // At most nine digits, so the value always fits an int.
    if (s.size() > 9 || !ParseUInt(s, v)) return false;
    value = static_cast<int>(v);
    return true;
}

int MonthFromName(std::string_view s) {
    static const std::array<const char*, 12> kMonths = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                        "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    // Only three-letter names match, in any case, so "Mar" gives 3; anything else gives 0, which
    // callers read as no month.
    if (s.size() != 3) return 0;
    const std::string upper = pw::AnsiUpperCase(s);
    for (size_t i = 0; i < kMonths.size(); ++i)
        if (upper == kMonths[i]) return static_cast<int>(i) + 1;
    return 0;
}

// "14:30" or "14:30:05".
bool ParseClock(std::string_view s, int& hour, int& minute, int& second) {
    // Without a second colon the seconds default to "0". The hour takes one or two digits and the
    // minute exactly two. Example: "9:05" gives 9,5,0, while "14:3" fails.
    const size_t c1 = s.find(':');
    if (c1 == std::string_view::npos) return false;
    const size_t c2 = s.find(':', c1 + 1);
    std::string_view h = s.substr(0, c1);
    std::string_view m = c2 == std::string_view::npos ? s.substr(c1 + 1) : s.substr(c1 + 1, c2 - c1 - 1);
    std::string_view sec = c2 == std::string_view::npos ? std::string_view("0") : s.substr(c2 + 1);
    if (h.empty() || h.size() > 2 || m.size() != 2 || sec.empty() || sec.size() > 2) return false;
    if (!ParseInt(h, hour) || !ParseInt(m, minute) || !ParseInt(sec, second)) return false;
    // Checked after parsing, so "24:00" and "12:60" are rejected.
    return hour < 24 && minute < 60 && second < 60;
}

bool IsPermissions(std::string_view s) {
    // A type letter followed by nine permission characters. Only the first ten characters are
    // checked, so a trailing character such as '+' is accepted.
    if (s.size() < 10) return false;
    if (std::string_view("-dlbcpsDn").find(s[0]) == std::string_view::npos) return false;
    for (size_t i = 1; i < 10; ++i)
        if (std::string_view("rwxsStTlL-").find(s[i]) == std::string_view::npos) return false;
    return true;
}

// The year for a Unix date listed without one.
bool ResolveYear(int month, int day, int hour, int minute, int second, pw::TDateTime serverNow,
                 pw::TDateTime& out) {
    // Tries years from next year back to eight years ago and takes the newest whose date is no
    // more than a day after serverNow. Example: with serverNow in March 2024, "Dec 20" skips 2025
    // and 2024 and gives December 2023. Feb 29 skips years where the date cannot be encoded.
    const int thisYear = pw::DecodeDateTime(serverNow).year;
    for (int year = thisYear + 1; year >= thisYear - 8; --year) {
        pw::TDateTime value = 0;
        if (!pw::TryEncodeDateTime({year, month, day, hour, minute, second}, value)) continue;
        if (value <= serverNow + 1.0) {
            out = value;
            return true;
        }
    }
    return false;
}

bool ParseUnix(std::string_view line, const std::vector<Token>& t, pw::TDateTime serverNow,
               TFtpListEntry& entry) {
    // Needs at least six tokens: permissions, columns, size, month, day, time or year, and the
    // name.
    if (t.size() < 6 || !IsPermissions(t[0].text)) return false;
    // The date is a month name after the size and followed by the day and a
    // time or year; owner and group columns vary, so look for that pattern.
    for (size_t m = 2; m + 2 < t.size(); ++m) {
        const int month = MonthFromName(t[m].text);
        if (month == 0) continue;
        std::uint64_t size = 0;
        // If the token before the month is not a number, this month-like word is some other column
        // and the search goes on.
        if (!ParseUInt(t[m - 1].text, size)) continue;
        int day = 0;
        if (!ParseInt(t[m + 1].text, day) || day < 1 || day > 31) continue;
        const Token& when = t[m + 2];
        int year = 0, hour = 0, minute = 0, second = 0;
        bool yearListed = false;
        // A four-digit token is a year; anything else must be a clock time, or this position is
        // not the date.
        if (when.text.size() == 4 && ParseInt(when.text, year)) {
            yearListed = true;
        } else if (!ParseClock(when.text, hour, minute, second)) {
            continue;
        }
        // The name follows the single space after the time or year; it may
        // hold spaces of its own.
        if (when.end + 1 >= line.size()) return false;
        std::string_view name = line.substr(when.end + 1);
        if (name.empty()) return false;

        pw::TDateTime date = 0;
        // Resolution is in seconds: 60 for a time to the minute, a day for a year-only date, and 1
        // when seconds are shown.
        int resolution = 60;
        if (yearListed) {
            resolution = 24 * 60 * 60;
            if (!pw::TryEncodeDateTime({year, month, day}, date)) return false;
        } else if (!ResolveYear(month, day, hour, minute, second, serverNow, date)) {
            return false;
        } else if (when.text.size() > 5) {
            resolution = 1;  // the time shows seconds
        }

        entry = TFtpListEntry{};
        // Every type letter other than these three becomes Other.
        switch (t[0].text[0]) {
            case '-':
                entry.Kind = TFtpEntryKind::File;
                break;
            case 'd':
                entry.Kind = TFtpEntryKind::Directory;
                break;
            case 'l':
                entry.Kind = TFtpEntryKind::Link;
                break;
            default:
                entry.Kind = TFtpEntryKind::Other;
                break;
        }
        // Only links are split at the first " -> "; the part after it becomes the target. For a
        // plain file, a name containing " -> " stays whole.
        if (entry.Kind == TFtpEntryKind::Link) {
            const size_t arrow = name.find(" -> ");
            if (arrow != std::string_view::npos) {
                entry.LinkTarget = std::string(name.substr(arrow + 4));
                name = name.substr(0, arrow);
            }
        }
        entry.Name = std::string(name);
        entry.Size = size;
        entry.Date = date;
        entry.YearListed = yearListed;
        entry.DateResolution = resolution;
        return true;
    }
    // No month-size-day-time pattern was found, so the caller goes on to try the DOS format.
    return false;
}

// "03-15-05", "03-15-2005" (month first) or "2005-03-15".
bool ParseDosDate(std::string_view s, int& year, int& month, int& day) {
    // Dashes and slashes may be mixed. A four-digit first part means year-month-day; otherwise the
    // order is month-day-year, with two-digit years 00–69 read as 20xx and 70–99 as 19xx. Example:
    // "03/15/05" gives 2005-03-15.
    const size_t d1 = s.find_first_of("-/");
    if (d1 == std::string_view::npos) return false;
    const size_t d2 = s.find_first_of("-/", d1 + 1);
    if (d2 == std::string_view::npos) return false;
    std::string_view a = s.substr(0, d1), b = s.substr(d1 + 1, d2 - d1 - 1), c = s.substr(d2 + 1);
    int va = 0, vb = 0, vc = 0;
    if (!ParseInt(a, va) || !ParseInt(b, vb) || !ParseInt(c, vc)) return false;
    if (a.size() == 4 && b.size() <= 2 && c.size() <= 2) {
        year = va;
        month = vb;
        day = vc;
    } else if (a.size() <= 2 && b.size() <= 2 && (c.size() == 2 || c.size() == 4)) {
        month = va;
        day = vb;
        year = c.size() == 4 ? vc : (vc < 70 ? 2000 + vc : 1900 + vc);
    } else {
        return false;
    }
    // The day is only checked against 31; a date such as Feb 30 fails later, when it is encoded.
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// "02:30PM", "2:30 PM" (AM/PM as its own token) or "14:30".
bool ParseDosTime(std::string_view s, std::string_view ampm, int& hour, int& minute) {
    std::string_view clock = s;
    // A glued AM/PM suffix is split off only when no separate mark was passed. Example: "02:30PM"
    // becomes "02:30" and "PM".
    if (ampm.empty() && s.size() > 2) {
        const std::string tail = pw::AnsiUpperCase(s.substr(s.size() - 2));
        if (tail == "AM" || tail == "PM") {
            ampm = s.substr(s.size() - 2);
            clock = s.substr(0, s.size() - 2);
        }
    }
    int second = 0;
    // Seconds are parsed and then dropped.
    if (!ParseClock(clock, hour, minute, second)) return false;
    if (!ampm.empty()) {
        const std::string mark = pw::AnsiUpperCase(ampm);
        // With a mark the hour must be 1 to 12: 12 AM becomes 0, 12 PM stays 12, and other PM
        // hours add 12. Example: "2:30 PM" gives 14:30.
        if (hour < 1 || hour > 12) return false;
        if (mark == "AM")
            hour = hour == 12 ? 0 : hour;
        else if (mark == "PM")
            hour = hour == 12 ? 12 : hour + 12;
        else
            return false;
    }
    return true;
}

bool ParseDos(std::string_view line, const std::vector<Token>& t, TFtpListEntry& entry) {
    // Needs at least four tokens: date, time, size or <DIR>, and name.
    if (t.size() < 4) return false;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    if (!ParseDosDate(t[0].text, year, month, day)) return false;
    // (The DOS style shows minutes; the entry's default resolution.)
    size_t next = 2;
    std::string_view ampm;
    // A separate AM/PM token is looked for only with five or more tokens, since it shifts the size
    // and the name one place right.
    if (t.size() > 4) {
        const std::string mark = pw::AnsiUpperCase(t[2].text);
        if (mark == "AM" || mark == "PM") {
            ampm = t[2].text;
            next = 3;
        }
    }
    if (!ParseDosTime(t[1].text, ampm, hour, minute)) return false;
    const Token& sizeToken = t[next];
    TFtpListEntry out;
    // <DIR> matches in any case and leaves Size at zero.
    if (pw::AnsiSameText(sizeToken.text, "<DIR>")) {
        out.Kind = TFtpEntryKind::Directory;
    } else {
        std::string digits;
        // Commas and periods used as group separators are removed. Example: "1,234,567" gives
        // 1234567.
        for (char c : sizeToken.text)
            if (c != ',' && c != '.') digits += c;
        if (!ParseUInt(digits, out.Size)) return false;
        out.Kind = TFtpEntryKind::File;
    }
    // A line that ends at the size gives no entry.
    if (next + 1 >= t.size()) return false;
    // The name runs from its first character to the end of the line.
    out.Name = std::string(line.substr(t[next + 1].begin));
    if (!pw::TryEncodeDateTime({year, month, day, hour, minute}, out.Date)) return false;
    // entry is written only on success, so a failed parse leaves the caller's entry untouched.
    entry = std::move(out);
    return true;
}

}  // namespace

bool ParseFtpListLine(std::string_view line, pw::TDateTime serverNow, TFtpListEntry& entry) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::vector<Token> tokens = Tokenize(line);
    if (tokens.empty()) return false;
    // Unix goes first. A DOS line starts with a digit, which IsPermissions rejects at once.
    if (ParseUnix(line, tokens, serverNow, entry)) return true;
    return ParseDos(line, tokens, entry);
}

bool IsFtpListingFiller(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::vector<Token> tokens = Tokenize(line);
    // Blank lines and "total N" lines count as filler, never as unreadable.
    if (tokens.empty()) return true;
    std::uint64_t count = 0;
    return tokens.size() == 2 && pw::AnsiSameText(tokens[0].text, "total") &&
           ParseUInt(tokens[1].text, count);
}

TFtpListingReader::TFtpListingReader(pw::TDateTime serverNow, TOnEntry onEntry)
    : ServerNow_(serverNow), OnEntry_(std::move(onEntry)) {}

void TFtpListingReader::Feed(std::string_view piece) {
    while (!piece.empty()) {
        const size_t eol = piece.find('\n');
        const std::string_view part = piece.substr(0, eol);
        // Fast path: nothing is buffered and this piece holds a newline, so the line is parsed in
        // place without copying. A line over kMaxLineBytes is passed on as cut.
        if (Pending_.empty() && !PendingCut_ && eol != std::string_view::npos) {
            TakeLine(part, part.size() > kMaxLineBytes);  // a whole line: read in place
        } else {
            // Once a line has overflowed, its later bytes up to the newline are dropped.
            if (!PendingCut_) {
                // Reserved whole, so that growing never doubles past the bound.
                if (Pending_.capacity() < kMaxLineBytes) Pending_.reserve(kMaxLineBytes);
                // room is what still fits, and PendingCut_ records that bytes were lost. Example:
                // with a bound of 16 and 10 bytes pending, a 9-byte part keeps 6 and sets the
                // flag.
                const size_t room = kMaxLineBytes - Pending_.size();
                PendingCut_ = part.size() > room;
                Pending_.append(part.substr(0, room));
            }
            // With no newline yet, the partial line waits for the next Feed or for Finish.
            if (eol == std::string_view::npos) return;
            TakeLine(Pending_, PendingCut_);
            Pending_.clear();
            PendingCut_ = false;
        }
        // eol is never npos here, because that case has returned above.
        piece.remove_prefix(eol + 1);
    }
}

void TFtpListingReader::Finish() {
    // Nothing pending means the last line already ended with a newline.
    if (Pending_.empty() && !PendingCut_) return;
    TakeLine(Pending_, PendingCut_);
    Pending_.clear();
    PendingCut_ = false;
}

void TFtpListingReader::TakeLine(std::string_view line, bool cut) {
    // A cut line is never parsed; the part that was kept goes to the unreadable list.
    if (cut) {
        AddUnreadable(line, true);
        return;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    TFtpListEntry entry;
    if (ParseFtpListLine(line, ServerNow_, entry))
        OnEntry_(entry);
    else if (!IsFtpListingFiller(line))
        AddUnreadable(line, false);
}

void TFtpListingReader::AddUnreadable(std::string_view line, bool cut) {
    // Each unreadable line is counted, but only the first kMaxKeptUnreadable are kept.
    if (++UnreadableCount_ > kMaxKeptUnreadable) return;
    // Cut or long lines are kept shortened to kMaxUnreadableLineBytes, followed by "...".
    if (cut || line.size() > kMaxUnreadableLineBytes)
        Unreadable_.push_back(std::string(line.substr(0, kMaxUnreadableLineBytes)) + "...");
    else
        Unreadable_.emplace_back(line);
}

size_t TFtpListingReader::RetainedBytes() const {
    // Estimates the heap held: the buffer's capacity, the vector's string slots and each kept
    // string's capacity.
    size_t bytes = Pending_.capacity() + Unreadable_.capacity() * sizeof(std::string);
    for (const std::string& line : Unreadable_) bytes += line.capacity();
    return bytes;
}

pw::TDateTime FtpListingDateToLocal(pw::TDateTime listed, bool useUtcTime, bool ignoreYear,
                                    pw::TDateTime nowLocal) {
    // With useUtcTime the listed time is treated as UTC and converted; otherwise it is already
    // local.
    pw::TDateTime value = useUtcTime ? pw::UtcToLocal(listed) : listed;
    // Rounded like local file dates, so both sides compare in the same two-second steps.
    value = pw::InTwoSecondSteps(value);
    if (ignoreYear) {
        pw::DateTimeParts parts = pw::DecodeDateTime(value);
        // With ignoreYear, dates other than Dec 31 move into the current local year. Example:
        // 2019-06-01 10:00, seen in 2024, becomes 2024-06-01 10:00.
        if (!(parts.month == 12 && parts.day == 31)) {
            // Encoded from its fields, so that the value equals the one the
            // destination listing gives for the stamped copy.
            parts.year = pw::DecodeDateTime(nowLocal).year;
            pw::TDateTime redated = 0;
            // A date that cannot exist in this year, such as Feb 29, keeps its original value.
            if (pw::TryEncodeDateTime(parts, redated)) value = redated;
        }
    }
    return value;
}
