// The LIST parser over real-world lines, the date rules, and the host setting.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/datetime.h"
#include "replicate/ftp_listing.h"
#include "ftp_listing_whole.h"
#include "replicate/ftp_security.h"
#include "replicate/replicate_ftp.h"
#include "scoped_tz.h"

namespace {

using pw::EncodeDateTime;

// "Now" on the server's clock for every line below.
const pw::TDateTime kServerNow = EncodeDateTime(2026, 12, 12, 14, 0, 0);

// One listing line and what parsing it must give; linkTarget defaults to empty, so only the link
// case sets it and every other case checks that no target is reported.
struct LineCase {
    const char* line;
    TFtpEntryKind kind;
    const char* name;
    // 64 bits, so the 5000000000-byte case below fits without wrapping.
    std::uint64_t size;
    pw::TDateTime date;
    const char* linkTarget = "";
};

// Googletest finds this overload by argument-dependent lookup and prints a failing parameter as
// its quoted line, not as raw struct bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class FtpListLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(FtpListLine, GivesNameKindSizeAndDate) {
    const LineCase& c = GetParam();
    TFtpListEntry entry;
    // ASSERT rather than EXPECT: after a refused line the entry's fields mean nothing, so the
    // field checks are not run.
    ASSERT_TRUE(ParseFtpListLine(c.line, kServerNow, entry)) << c.line;
    EXPECT_EQ(entry.Name, c.name);
    EXPECT_EQ(entry.Kind, c.kind);
    EXPECT_EQ(entry.Size, c.size);
    // On a mismatch the decoded year is printed too, since the inferred year is what a yearless
    // line most often gets wrong.
    EXPECT_EQ(entry.Date, c.date) << pw::DecodeDateTime(entry.Date).year;
    EXPECT_EQ(entry.LinkTarget, c.linkTarget);
}

using K = TFtpEntryKind;
// Yearless dates are placed against kServerNow, 12 December 2026 14:00: "Dec 13 09:00" is 19 hours
// ahead and stays in 2026, while "Dec 14 09:00" is 43 hours ahead and goes back to 2025. For the
// character device "1,   3", the expected size is the 3 after the comma.
INSTANTIATE_TEST_SUITE_P(
    UnixStyle, FtpListLine,
    ::testing::Values(
        // pyftpdlib, vsftpd, proftpd: recent files without a year.
        LineCase{"-rw-r--r--   1 owner    group        1234 Mar 15 14:30 story.txt", K::File,
                 "story.txt", 1234, EncodeDateTime(2026, 3, 15, 14, 30, 0)},
        // Less than a day ahead of the server's clock: still this year.
        LineCase{"-rw-r--r--   1 owner    group           1 Dec 13 09:00 soon.txt", K::File,
                 "soon.txt", 1, EncodeDateTime(2026, 12, 13, 9, 0, 0)},
        // More than a day ahead: last year's.
        LineCase{"-rw-r--r--   1 owner    group           1 Dec 14 09:00 last-year.txt", K::File,
                 "last-year.txt", 1, EncodeDateTime(2025, 12, 14, 9, 0, 0)},
        // Older files with a year; names with spaces.
        LineCase{"-rw-r--r--   1 owner    group     7045120 Mar 15  2005 old file.mp2", K::File,
                 "old file.mp2", 7045120, EncodeDateTime(2005, 3, 15, 0, 0, 0)},
        LineCase{"-rw-r--r--   1 ftp      ftp             0 Feb 29  2024 leap.txt", K::File,
                 "leap.txt", 0, EncodeDateTime(2024, 2, 29, 0, 0, 0)},
        // 29 February without a year: the latest leap year in the past.
        LineCase{"-rw-r--r--   1 ftp      ftp           100 Feb 29 12:00 leapless.txt", K::File,
                 "leapless.txt", 100, EncodeDateTime(2024, 2, 29, 12, 0, 0)},
        LineCase{"drwxr-xr-x   2 owner    group        4096 Jan  2 10:00 Audio", K::Directory,
                 "Audio", 4096, EncodeDateTime(2026, 1, 2, 10, 0, 0)},
        LineCase{"lrwxrwxrwx   1 owner    group          11 Jan  2 10:00 latest.txt -> story.txt",
                 K::Link, "latest.txt", 11, EncodeDateTime(2026, 1, 2, 10, 0, 0), "story.txt"},
        LineCase{"-rw-r--r--   1 1000     1000            5 Jun  1 08:15 numeric ids.txt", K::File,
                 "numeric ids.txt", 5, EncodeDateTime(2026, 6, 1, 8, 15, 0)},
        // No group column.
        LineCase{"-rw-r--r-- 1 owner 77 Jun 1 08:15 no-group.txt", K::File, "no-group.txt", 77,
                 EncodeDateTime(2026, 6, 1, 8, 15, 0)},
        // ACL mark after the permissions; lower-case month.
        LineCase{"-rw-r--r--+  1 owner group 10 jun  1 08:15 acl.txt", K::File, "acl.txt", 10,
                 EncodeDateTime(2026, 6, 1, 8, 15, 0)},
        // Beyond 32 bits.
        LineCase{"-rw-r--r--   1 owner group 5000000000 Jun  1 08:15 big.mp2", K::File, "big.mp2",
                 5000000000ull, EncodeDateTime(2026, 6, 1, 8, 15, 0)},
        // Seconds in the time column.
        LineCase{"-rw-r--r--   1 owner group 12 Jun  1 08:15:43 secs.txt", K::File, "secs.txt", 12,
                 EncodeDateTime(2026, 6, 1, 8, 15, 43)},
        // Only the one separating space goes: a name may start with a space.
        LineCase{"-rw-r--r--   1 owner group 12 Jun  1 08:15  lead.txt", K::File, " lead.txt", 12,
                 EncodeDateTime(2026, 6, 1, 8, 15, 0)},
        // CR LF line end; a name that looks like a date.
        LineCase{"-rw-r--r--   1 owner group 12 Jun  1 08:15 Jun 2 2020.txt\r", K::File,
                 "Jun 2 2020.txt", 12, EncodeDateTime(2026, 6, 1, 8, 15, 0)},
        // Hostile names come through as they stand; the engine refuses them.
        LineCase{"-rw-r--r--   1 owner group 12 Jun  1 08:15 ../evil.txt", K::File, "../evil.txt", 12,
                 EncodeDateTime(2026, 6, 1, 8, 15, 0)},
        LineCase{"crw-rw-rw-   1 root     root       1,   3 Jan  1 12:00 null", K::Other, "null", 3,
                 EncodeDateTime(2026, 1, 1, 12, 0, 0)}));

// DOS lines: a two-digit year 05 becomes 2005 and 99 becomes 1999; 12:05AM is 00:05 and 12:00PM is
// noon; <DIR> gives size 0; "1,234,567" loses its separators; and the AM/PM mark may stand apart
// from the time.
INSTANTIATE_TEST_SUITE_P(
    DosStyle, FtpListLine,
    ::testing::Values(
        LineCase{"03-15-05  02:30PM       <DIR>          Audio", K::Directory, "Audio", 0,
                 EncodeDateTime(2005, 3, 15, 14, 30, 0)},
        LineCase{"03-15-05  02:30PM                 1234 story one.txt", K::File, "story one.txt",
                 1234, EncodeDateTime(2005, 3, 15, 14, 30, 0)},
        LineCase{"12-31-99  12:05AM                   10 y2k.txt", K::File, "y2k.txt", 10,
                 EncodeDateTime(1999, 12, 31, 0, 5, 0)},
        LineCase{"01-01-2010  12:00PM                 42 noon.txt", K::File, "noon.txt", 42,
                 EncodeDateTime(2010, 1, 1, 12, 0, 0)},
        LineCase{"2019-06-30  23:59            1,234,567 iis-iso.txt", K::File, "iis-iso.txt",
                 1234567, EncodeDateTime(2019, 6, 30, 23, 59, 0)},
        LineCase{"10-20-23  9:05 AM                    5 spaced ampm.txt\r", K::File,
                 "spaced ampm.txt", 5, EncodeDateTime(2023, 10, 20, 9, 5, 0)}));

// Each line must be refused: totals, blank lines, a size that is no number, impossible dates (32
// March, 30 February 2005, hour 25, 13 PM, month 13), permissions shorter than the full column,
// and lines whose name is missing or only the separating space.
TEST(FtpListLine, GarbageIsNoEntry) {
    for (const char* line : {
             "total 12",
             "",
             "   \r",
             "hello world, this is not a listing",
             "-rw-r--r-- 1 owner group abc Mar 15 14:30 size-not-a-number.txt",
             "-rw-r--r-- 1 owner group 12 Mar 32 14:30 day-32.txt",
             "-rw-r--r-- 1 owner group 12 Feb 30  2005 no-such-day.txt",
             "-rw-r--r-- 1 owner group 12 Mar 15 25:30 hour-25.txt",
             "-rw-r--r-- 1 owner group 12 Mar 15 14:30",
             "-rw-r--r-- 1 owner group 12 Mar 15 14:30 ",
             "drwx 1 owner group 12 Mar 15 14:30 short-permissions",
             "13-15-05  02:30PM     12 month-13.txt",
             "03-15-05  13:30PM     12 pm-13.txt",
             "03-15-05  02:30PM",
             "03-15-05  02:30PM     <DIR>",
         }) {
        TFtpListEntry entry;
        EXPECT_FALSE(ParseFtpListLine(line, kServerNow, entry)) << line;
    }
}

// ParseFtpListing returns only the entries, in answer order; the total, the garbage line and the
// CR of each CR LF are dropped, and the last line is read even without a line end.
TEST(FtpListing, ParsesAWholeAnswerAndSkipsOtherLines) {
    const std::string text =
        "total 3\r\n"
        "-rw-r--r--   1 o g 5 Mar 15 14:30 a.txt\r\n"
        "garbage\r\n"
        "drwxr-xr-x   2 o g 4096 Mar 15 14:30 sub\r\n"
        "-rw-r--r--   1 o g 7 Mar 15 14:30 b.txt";  // no line end after the last line
    const auto entries = ParseFtpListing(text, kServerNow);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].Name, "a.txt");
    EXPECT_EQ(entries[1].Kind, TFtpEntryKind::Directory);
    EXPECT_EQ(entries[2].Name, "b.txt");
    EXPECT_EQ(entries[2].Size, 7u);
}

// ReadFtpListing drops fillers without a word (a total in any letter case, empty and
// whitespace-only lines, including one ended by LF alone) but keeps, verbatim and without line
// end, lines it cannot read: a non-ASCII month, a "total" with more words, a DOS directory with no
// name.
TEST(FtpListing, KeepsTheLinesItCannotReadApartFromFillers) {
    const std::string text =
        "total 3\r\n"
        "\r\n"
        "   \t\r\n"
        "TOTAL 0\n"
        "-rw-r--r--   1 o g 5 Mär 15 14:30 umlaut.txt\r\n"
        "-rw-r--r--   1 o g 5 Mar 15 14:30 a.txt\r\n"
        "total of 3 files\r\n"
        "03-15-05  02:30PM     <DIR>\r\n"
        "-rw-r--r--   1 o g 5 Mar 15  2024 year.txt\r\n"
        "-rw-r--r--   1 o g 5 Mar 15 14:30:07 seconds.txt";
    const TFtpListing listing = ReadFtpListing(text, kServerNow);
    ASSERT_EQ(listing.Entries.size(), 3u);
    // DateResolution is in seconds: 60 for hour and minute, a whole day for a line giving only the
    // year, and 1 where seconds are listed.
    EXPECT_EQ(listing.Entries[0].DateResolution, 60);
    EXPECT_EQ(listing.Entries[1].DateResolution, 24 * 60 * 60);
    EXPECT_EQ(listing.Entries[2].DateResolution, 1);
    EXPECT_EQ(listing.Unreadable,
              (std::vector<std::string>{"-rw-r--r--   1 o g 5 Mär 15 14:30 umlaut.txt",
                                        "total of 3 files", "03-15-05  02:30PM     <DIR>"}));
}

// One date rule case: the date as parsed from the listing, whether to read it as UTC and convert
// it to local time, whether to replace its year with that of nowLocal, and the local date
// expected.
struct DateRuleCase {
    const char* label;
    pw::TDateTime listed;
    bool useUtc;
    bool ignoreYear;
    pw::TDateTime nowLocal;
    pw::TDateTime expected;
};

// Printed by its label, as the line cases are printed by their text.
void PrintTo(const DateRuleCase& c, std::ostream* os) { *os << c.label; }

class FtpDateRules : public ::testing::TestWithParam<DateRuleCase> {};

TEST_P(FtpDateRules, GiveTheLocalDate) {
    // The zone is pinned for the test's scope, so the expected local hours hold on any machine's
    // own zone.
    ScopedTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");  // Berlin: UTC+1, UTC+2 in summer (POSIX rule)
    const DateRuleCase& c = GetParam();
    EXPECT_EQ(FtpListingDateToLocal(c.listed, c.useUtc, c.ignoreYear, c.nowLocal), c.expected);
}

// The local "now" for the year rule: every ignoreYear case without its own now moves to 2006.
const pw::TDateTime kNow2006 = EncodeDateTime(2006, 6, 1, 12, 0, 0);
// Worked: 10:00:01 UTC on 1 July is 12:00:01 in summer time, and the odd second drops to give
// 12:00:00, while 58 stays. 23:30 UTC on 31 December 2005 is 00:30 on 1 January 2006 local, but
// 22:00 UTC is 23:00 on 31 December and keeps 2005. The last argument names each test after its
// label, so labels must stay unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    Cases, FtpDateRules,
    ::testing::Values(
        // Two hours ahead of UTC in summer; the odd second goes.
        DateRuleCase{"utc_summer", EncodeDateTime(2006, 7, 1, 10, 0, 1), true, false, kNow2006,
                     EncodeDateTime(2006, 7, 1, 12, 0, 0)},
        DateRuleCase{"utc_winter", EncodeDateTime(2006, 1, 10, 10, 0, 0), true, false, kNow2006,
                     EncodeDateTime(2006, 1, 10, 11, 0, 0)},
        DateRuleCase{"local_as_listed", EncodeDateTime(2006, 7, 1, 10, 0, 1), false, false, kNow2006,
                     EncodeDateTime(2006, 7, 1, 10, 0, 0)},
        DateRuleCase{"even_second_kept", EncodeDateTime(2006, 7, 1, 10, 0, 58), false, false,
                     kNow2006, EncodeDateTime(2006, 7, 1, 10, 0, 58)},
        DateRuleCase{"ignore_year", EncodeDateTime(2005, 3, 15, 14, 30, 0), false, true, kNow2006,
                     EncodeDateTime(2006, 3, 15, 14, 30, 0)},
        DateRuleCase{"ignore_year_31_december_kept", EncodeDateTime(2005, 12, 31, 23, 0, 0), false,
                     true, kNow2006, EncodeDateTime(2005, 12, 31, 23, 0, 0)},
        // The 31 December rule looks at the local date, after conversion.
        DateRuleCase{"utc_into_new_year", EncodeDateTime(2005, 12, 31, 23, 30, 0), true, true,
                     kNow2006, EncodeDateTime(2006, 1, 1, 0, 30, 0)},
        DateRuleCase{"utc_stays_31_december", EncodeDateTime(2005, 12, 31, 22, 0, 0), true, true,
                     kNow2006, EncodeDateTime(2005, 12, 31, 23, 0, 0)},
        // 29 February keeps its year when the current year has no such day.
        DateRuleCase{"leap_day_kept", EncodeDateTime(2024, 2, 29, 10, 0, 0), false, true,
                     EncodeDateTime(2026, 5, 1, 0, 0, 0), EncodeDateTime(2024, 2, 29, 10, 0, 0)},
        DateRuleCase{"leap_day_moved_to_leap_year", EncodeDateTime(2024, 2, 29, 10, 0, 0), false,
                     true, EncodeDateTime(2028, 5, 1, 0, 0, 0), EncodeDateTime(2028, 2, 29, 10, 0, 0)}),
    [](const ::testing::TestParamInfo<DateRuleCase>& info) { return std::string(info.param.label); });

// The second argument is the port used when the text names none; a port must be 1 to 65535 and all
// digits; outer spaces are trimmed; an IPv6 host takes brackets to carry a port, and a bare "::1"
// is taken whole as the host.
TEST(FtpServerName, SplitsHostAndPort) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        int port;
    } cases[] = {
        {"127.0.0.1", true, "127.0.0.1", 21},
        {"ftp.agency.example", true, "ftp.agency.example", 21},
        {" ftp.agency.example:2121 ", true, "ftp.agency.example", 2121},
        {"127.0.0.1:65535", true, "127.0.0.1", 65535},
        {"[::1]:2121", true, "::1", 2121},
        {"[::1]", true, "::1", 21},
        {"::1", true, "::1", 21},
        {"host:0", false, "", 0},
        {"host:65536", false, "", 0},
        {"host:", false, "", 0},
        {"host:21x", false, "", 0},
        {":21", false, "", 0},
        {"", false, "", 0},
        {"user@host", false, "", 0},
        {"host/path", false, "", 0},
        {"ftp://host", false, "", 0},
        {"[::1]x", false, "", 0},
    };
    for (const Case& c : cases) {
        // Outputs are seeded and checked only on success, so the cases say nothing about what a
        // refusal leaves in them.
        std::string host = "unchanged";
        int port = -1;
        EXPECT_EQ(SplitFtpServerName(c.text, 21, host, port), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
    std::string host;
    int port = 0;
    // The default port comes from the caller, not a fixed 21.
    EXPECT_TRUE(SplitFtpServerName("localhost", 2121, host, port));
    EXPECT_EQ(port, 2121);
}

TEST(FtpServerName, PrefixChoosesTheWayOfConnecting) {
    using S = TFtpSecurity;
    struct Case {
        const char* text;
        S before;
        bool ok;
        const char* rest;
        S after;
    } cases[] = {
        {"host", S::ExplicitTls, true, "host", S::ExplicitTls},  // no prefix: unchanged
        {"ftp://host", S::Sftp, true, "host", S::Sftp},           // plain prefix: unchanged
        {"FTPS://host:990/", S::None, true, "host:990", S::ImplicitTls},
        {"ftpes://host", S::None, true, "host", S::ExplicitTls},
        {"sftp://[::1]:22", S::None, true, "[::1]:22", S::Sftp},
        {"http://host", S::None, false, "", S::None},
        {"scp://host", S::None, false, "", S::None},
    };
    for (const Case& c : cases) {
        std::string_view host = c.text;
        S security = c.before;
        EXPECT_EQ(TakeFtpScheme(host, security), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(host, c.rest) << c.text;
        EXPECT_EQ(security, c.after) << c.text;
    }
    // The port a prefix brings, unless one is set or named.
    TReplicateFtpToLocal r;
    EXPECT_EQ(r.Port(), 21);
    r.SetSecurity(S::ImplicitTls);
    EXPECT_EQ(r.Port(), 990);
    r.SetServerName("sftp://host");
    EXPECT_EQ(r.EffectiveSecurity(), S::Sftp);
    r.SetPort(2222);
    EXPECT_EQ(r.Port(), 2222);
    // Every security value survives the round trip through its name; a text that is no such name
    // is refused and the output keeps its old value.
    for (S s : {S::None, S::ExplicitTls, S::ImplicitTls, S::Sftp}) {
        S back = S::None;
        EXPECT_TRUE(FtpSecurityFromName(FtpSecurityName(s), back));
        EXPECT_EQ(back, s);
    }
    S unchanged = S::Sftp;
    EXPECT_FALSE(FtpSecurityFromName("tls", unchanged));
    EXPECT_EQ(unchanged, S::Sftp);
}

// The setting accepts only 0 to 3, with outer spaces, or empty for no security; leading zeros,
// signs, trailing characters and names are refused. The output is seeded with Sftp so the empty
// case proves it writes None.
TEST(FtpServerName, TheSecuritySettingIsReadStrictly) {
    using S = TFtpSecurity;
    const struct {
        const char* text;
        bool ok;
        S security;
    } cases[] = {
        {"", true, S::None},        {"0", true, S::None},         {" 1 ", true, S::ExplicitTls},
        {"2", true, S::ImplicitTls}, {"3", true, S::Sftp},         {"4", false, S::None},
        {"-1", false, S::None},     {"01", false, S::None},       {"1x", false, S::None},
        {"sftp", false, S::None},   {"explicit-tls", false, S::None}, {"none", false, S::None},
    };
    for (const auto& c : cases) {
        S security = S::Sftp;
        EXPECT_EQ(FtpSecurityFromSetting(c.text, security), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(security, c.security) << c.text;
        }
    }
}

}  // namespace

namespace {

// A hostile listing: its garbage is counted, and only a few lines are kept.
TEST(FtpListingFlood, KeepsTheFirstUnreadableLinesAndCountsThemAll) {
    std::string text;
    // A thousand unreadable lines of about a kilobyte each, followed by one good line.
    for (int i = 0; i < 1000; ++i) text += "garbage line " + std::to_string(i) + std::string(1000, 'g') + "\r\n";
    text += "-rw-r--r--   1 o g 5 Mar 15 14:30 a.txt\r\n";
    const TFtpListing listing = ReadFtpListing(text, 45000.0);
    // The garbage does not stop the good line after it from being read.
    EXPECT_EQ(listing.Entries.size(), 1u);
    EXPECT_EQ(listing.UnreadableCount, 1000u);
    // All 1000 are counted, but only the first kMaxKeptUnreadable are kept, each cut to
    // kMaxUnreadableLineBytes plus the three-character "..." mark.
    ASSERT_EQ(listing.Unreadable.size(), TFtpListing::kMaxKeptUnreadable);
    EXPECT_EQ(listing.Unreadable[0].size(), TFtpListing::kMaxUnreadableLineBytes + 3);
    // rfind at position 0 is a starts-with test: the first kept line is the first line of the
    // answer.
    EXPECT_EQ(listing.Unreadable[0].rfind("garbage line 0g", 0), 0u);
}

}  // namespace
