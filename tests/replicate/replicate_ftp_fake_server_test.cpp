// The FTP source against a scripted server: hostile listings, transfers that
// break or stall, a server that never answers, and the one connection a run
// uses.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/fake_ftp_server.h"
#include "folder_names.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "replicate/ftp_listing_selection.h"
#include "replicate/replicate_ftp.h"
#include "scoped_tz.h"
#include "support/temp_dir.h"

namespace {

std::vector<std::string> Retrieved(const FakeFtpServer& server) {
    std::vector<std::string> names;
    for (const std::string& c : server.Commands())
        if (c.rfind("RETR ", 0) == 0) names.push_back(c.substr(5));
    return names;
}

class ReplicateFtpFakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        dest = dir.file("box/cache");
        r.SetServerName(server.hostAndPort());
        r.SetUserName("feed");
        r.SetUserPassword("secret");
        r.SetSourcePath("/");
        r.SetSourceFileMask("*.*");
        r.SetDestinationPath(dest);
        r.SetCreateDestPath(true);
        r.SetIgnoreDate(true);
        r.SetUsePassiveFtp(true);
        r.SetConnectTimeout(5);
        r.SetResponseTimeout(5);
        r.SetStallTimeout(5);
        // The scripted server serves one control connection at a time.
        r.SetConnections(1);
        r.OnSkippedFile = [this](TCustomReplicateFiles&, const std::string& name,
                                 const std::string& reason) {
            skipped.push_back(name);
            reasons.push_back(reason);
        };
        r.OnReplicateCompleted = [this](TCustomReplicateFiles&, const std::string& msg, int) {
            message = msg;
        };
    }

    pwtest::TempDir dir;
    FakeFtpServer server;
    std::string dest;
    TReplicateFtpToLocal r;
    std::vector<std::string> skipped;
    std::vector<std::string> reasons;
    std::string message;
};

TEST_F(ReplicateFtpFakeTest, HostileNamesNeverLeaveTheDestination) {
    const std::string outside = dir.file("box/outside.txt");  // an absolute name
    server.Listing =
        "-rw-r--r--   1 o g 5 Mar 15 14:30 ../escape.txt\r\n"
        "-rw-r--r--   1 o g 5 Mar 15 14:30 ../../escape2.txt\r\n"
        "-rw-r--r--   1 o g 5 Mar 15 14:30 " + outside + "\r\n"
        "-rw-r--r--   1 o g 5 Mar 15 14:30 sub/inner.txt\r\n"
        "-rw-r--r--   1 o g 5 Mar 15 14:30 ..\\windows.txt\r\n"
        "-rw-r--r--   1 o g 5 Mar 15 14:30 ..\r\n"
        "-rw-r--r--   1 o g 5 Mar 15 14:30 .\r\n"
        "-rw-r--r--   1 o g 5 Mar 15 14:30 ctl\x01name.txt\r\n"
        "03-15-05  02:30PM                    5 ..\\dos.txt\r\n"
        "lrwxrwxrwx   1 o g 5 Mar 15 14:30 link.txt -> /etc/passwd\r\n"
        "-rw-r--r--   1 o g 5 Mar 15 14:30 good.txt\r\n"
        "-rw-r--r--   1 o g 5 Mar 15 14:30 GOOD.TXT\r\n";
    server.AnyFileContent = "EVIL!";
    dir.write("box/keep.txt", "mine");
    r.Replicate();
    EXPECT_EQ(r.LastStatus(), 0) << r.LastErrorText();
    EXPECT_EQ(Names(dest), std::vector<std::string>{"good.txt"});
    EXPECT_EQ(Names(dir.file("box")), std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{});
    EXPECT_EQ(dir.read("box/keep.txt"), "mine");
    EXPECT_EQ(Retrieved(server), std::vector<std::string>{"good.txt"});
    // The link is refused while listing, the names afterwards.
    EXPECT_EQ(skipped, (std::vector<std::string>{"link.txt", "../escape.txt", "../../escape2.txt",
                                                 outside, "sub/inner.txt", "..\\windows.txt", "..",
                                                 ".", "ctl\\x01name.txt", "..\\dos.txt", "GOOD.TXT"}));
}

TEST_F(ReplicateFtpFakeTest, AListingOfOnlyUnusableNamesLeavesTheCacheAlone) {
    server.Listing = "-rw-r--r--   1 o g 5 Mar 15 14:30 ../escape.txt\r\n";
    server.AnyFileContent = "EVIL!";
    dir.write("box/cache/cached.txt", "kept");
    r.Replicate();
    EXPECT_EQ(r.LastStatus(), 0);
    EXPECT_EQ(Names(dest), std::vector<std::string>{"cached.txt"});
    EXPECT_TRUE(Retrieved(server).empty());
}

TEST_F(ReplicateFtpFakeTest, OneConnectionServesTheListingAndEveryDownload) {
    server.Listing =
        "-rw-r--r--   1 o g 1 Mar 15 14:30 a.txt\r\n"
        "-rw-r--r--   1 o g 1 Mar 15 14:30 b.txt\r\n"
        "-rw-r--r--   1 o g 1 Mar 15 14:30 c.txt\r\n";
    server.Files = {{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}};
    r.Replicate();
    EXPECT_EQ(r.LastStatus(), 0) << r.LastErrorText();
    EXPECT_EQ(Names(dest), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(server.Connections(), 1);
    int binary = 0;
    int sizes = 0;
    for (const std::string& c : server.Commands()) {
        binary += c == "TYPE I";
        sizes += c.rfind("SIZE ", 0) == 0;
    }
    EXPECT_EQ(binary, 1);
    EXPECT_EQ(sizes, 0);  // the listing gave the sizes
}

TEST_F(ReplicateFtpFakeTest, AFileThatChangedSinceTheListingIsTakenWhole) {
    // Listed with 5 bytes, 8 by the time it is fetched: the server's size now
    // agrees with what arrived.
    server.Listing = "-rw-r--r--   1 o g 5 Mar 15 14:30 a.txt\r\n";
    server.Files = {{"a.txt", "12345678"}};
    r.Replicate();
    EXPECT_EQ(r.LastStatus(), 0) << r.LastErrorText();
    EXPECT_EQ(dir.read("box/cache/a.txt"), "12345678");
}

struct BrokenCase {
    const char* label;
    FakeFtpServer::ERetr behaviour;
};

class ReplicateFtpBrokenTransfer : public ReplicateFtpFakeTest,
                                   public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(ReplicateFtpBrokenTransfer, IsAFailedReadAndLeavesNoFile) {
    r.SetStallTimeout(1);
    server.Listing =
        "-rw-r--r--   1 o g 1 Mar 15 14:30 a.txt\r\n"
        "-rw-r--r--   1 o g 200000 Mar 15 14:30 broken.txt\r\n"
        "-rw-r--r--   1 o g 1 Mar 15 14:30 z.txt\r\n";
    server.Files = {{"a.txt", "a"}, {"broken.txt", std::string(200000, 'b')}, {"z.txt", "z"}};
    server.RetrBehaviour["broken.txt"] = GetParam().behaviour;
    dir.write("box/cache/broken.txt", "the old copy");
    r.Replicate();
    EXPECT_EQ(r.LastStatus(), -18);
    EXPECT_EQ(message, "An error occured while reading from the source file!");
    // A broken connection ends the run; the short new copy never appears
    // under its name and the old copy stays.
    EXPECT_EQ(Names(dest, "*.txt"), (std::vector<std::string>{"a.txt", "broken.txt"}));
    EXPECT_EQ(dir.read("box/cache/broken.txt"), "the old copy");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplicateFtpBrokenTransfer,
    ::testing::Values(BrokenCase{"BreakHalfway", FakeFtpServer::ERetr::BreakHalfway},
                      BrokenCase{"ShortButOk", FakeFtpServer::ERetr::ShortButOk},
                      BrokenCase{"StallHalfway", FakeFtpServer::ERetr::StallHalfway}),
    [](const ::testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.label); });

TEST_F(ReplicateFtpFakeTest, SilentServerEndsTheRunWithItsError) {
    server.NeverGreet = true;
    r.SetConnectTimeout(1);
    r.SetResponseTimeout(1);
    r.Replicate();
    EXPECT_EQ(r.LastStatus(), -17);
    EXPECT_EQ(message, "Unable to initialize FTP engine!");
    EXPECT_FALSE(r.LastErrorText().empty());
}

// Lines the parser cannot read: reported, never a reason to delete.
struct UnreadableCase {
    const char* label;
    std::string listing;
    int status;
    std::vector<std::string> cache;    // after the run; "old.txt" and "a.txt" are cached before
    std::vector<std::string> skipped;  // reported, in order
};

void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.label; }

class ReplicateFtpUnreadableLines : public ReplicateFtpFakeTest,
                                    public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(ReplicateFtpUnreadableLines, AreReportedAndKeepTheCache) {
    const UnreadableCase& c = GetParam();
    server.Listing = c.listing;
    server.Files = {{"a.txt", "alpha"}, {"b.txt", "bravo"}};
    dir.write("box/cache/old.txt", "gone from the server, or not?");
    dir.write("box/cache/a.txt", "an older, longer alpha");
    r.Replicate();
    EXPECT_EQ(r.LastStatus(), c.status) << r.LastErrorText();
    EXPECT_EQ(Names(dest), c.cache);
    EXPECT_EQ(skipped, c.skipped);
    for (const std::string& reason : reasons)
        EXPECT_EQ(reason, "The line of the folder listing could not be read; "
                          "no cached file is deleted in this run.");
    if (c.status == -2) {
        EXPECT_EQ(message, "Unknow error occured!");
        EXPECT_NE(r.LastErrorText().find("No line of the folder listing could be read"),
                  std::string::npos);
        EXPECT_EQ(dir.read("box/cache/a.txt"), "an older, longer alpha");
    }
}

const char kFillers[] =
    "total 12\r\n"
    "\r\n"
    "drwxr-xr-x   2 o g 4096 Mar 15 14:30 .\r\n"
    "drwxr-xr-x   2 o g 4096 Mar 15 14:30 ..\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplicateFtpUnreadableLines,
    ::testing::Values(
        // Filler lines and directories are no fault: the extra file goes.
        UnreadableCase{"FillersOnly", std::string(kFillers) +
                                          "drwxr-xr-x   2 o g 4096 Mar 15 14:30 Audio\r\n"
                                          "-rw-r--r--   1 o g 5 Mar 15 14:30 a.txt\r\n"
                                          "-rw-r--r--   1 o g 5 Mar 15 14:30 b.txt\r\n",
                       0, {"a.txt", "b.txt"}, {}},
        // German month names and a damaged line: reported; what can be read
        // is mirrored (a.txt replaced), old.txt stays.
        UnreadableCase{"ForeignMonthsAndGarbage",
                       std::string(kFillers) +
                           "-rw-r--r--   1 o g 5 Mär 15 14:30 c.txt\r\n"
                           "-rw-r--r--   1 o g 5 Mar 15 14:30 a.txt\r\n"
                           "-rw-r--r--   1 o g 5 Okt  3  2024 old.txt\r\n"
                           "#!garbage\x01 line\r\n"
                           "-rw-r--r--   1 o g 5 Mar 15 14:30 b.txt\r\n",
                       0, {"a.txt", "b.txt", "old.txt"},
                       {"-rw-r--r--   1 o g 5 Mär 15 14:30 c.txt",
                        "-rw-r--r--   1 o g 5 Okt  3  2024 old.txt", "#!garbage\\x01 line"}},
        // Nothing readable at all: a failed listing, the cache untouched.
        UnreadableCase{"NothingReadable",
                       std::string(kFillers) +
                           "-rw-r--r--   1 o g 5 Mär 15 14:30 a.txt\r\n"
                           "-rw-r--r--   1 o g 5 Mär 15 14:30 b.txt\r\n",
                       -2, {"a.txt", "old.txt"},
                       {"-rw-r--r--   1 o g 5 Mär 15 14:30 a.txt",
                        "-rw-r--r--   1 o g 5 Mär 15 14:30 b.txt"}},
        // An empty folder is no failure and touches nothing.
        UnreadableCase{"EmptyFolder", kFillers, 0, {"a.txt", "old.txt"}, {}}),
    [](const ::testing::TestParamInfo<UnreadableCase>& info) { return std::string(info.param.label); });

// Files still arriving, against the server's clock as the listing shows it:
// minutes for recent files, days for older ones.
TEST_F(ReplicateFtpFakeTest, YoungFilesAreLeftForALaterRun) {
    server.Listing =
        "-rw-r--r--   1 o g 5 Mar 15 14:29 settled.txt\r\n"    // ended by 14:30:00, 90 s ago
        "-rw-r--r--   1 o g 5 Mar 15 14:30 young.txt\r\n"      // may have changed at 14:30:59
        "-rw-r--r--   1 o g 5 Mar 15 14:31 cached.txt\r\n"     // this minute
        "-rw-r--r--   1 o g 5 Mar 15 14:35 ahead.txt\r\n"      // a clock ahead of ours
        "-rw-r--r--   1 o g 5 Nov 20  2025 old.txt\r\n"        // a date alone: old enough
        "-rw-r--r--   1 o g 5 Mar 15  2026 today.txt\r\n"      // a date alone, today: too young
        "-rw-r--r--   1 o g 5 Mar 15 14:30:29 seconds.txt\r\n";  // to the second: 60 s old
    server.AnyFileContent = "fresh";
    dir.write("box/cache/cached.txt", "the copy of the last cycle");
    r.SetUseUTCTime(true);
    r.SetFtpIgnoreYear(true);  // must not move old.txt into November of this year
    r.SetUtcClock([] { return pw::EncodeDateTime(2026, 3, 15, 14, 31, 30); });
    r.SetMinFileAge(60);
    r.Replicate();
    EXPECT_EQ(r.LastStatus(), 0) << r.LastErrorText();
    EXPECT_EQ(Retrieved(server), (std::vector<std::string>{"settled.txt", "old.txt", "seconds.txt"}));
    EXPECT_EQ(Names(dest), (std::vector<std::string>{"cached.txt", "old.txt", "seconds.txt", "settled.txt"}));
    EXPECT_EQ(dir.read("box/cache/cached.txt"), "the copy of the last cycle");
    EXPECT_EQ(skipped, (std::vector<std::string>{"young.txt", "cached.txt", "ahead.txt", "today.txt"}));
    EXPECT_EQ(r.HeldFiles(), skipped);
    ASSERT_EQ(reasons.size(), 4u);
    EXPECT_EQ(reasons[0], "The file changed less than 60 seconds ago and may still be being written; "
                          "it is left for a later run.");
    EXPECT_EQ(reasons[2], "The file is dated in the future (by this computer's clock); "
                          "it is left for a later run.");

    // Without a minimum age every file is taken, as before.
    r.SetMinFileAge(0);
    server.Listing = "-rw-r--r--   1 o g 5 Mar 15 14:31 cached.txt\r\n";
    r.Replicate();
    EXPECT_EQ(r.LastStatus(), 0);
    EXPECT_EQ(dir.read("box/cache/cached.txt"), "fresh");
    EXPECT_TRUE(r.HeldFiles().empty());
}

TEST_F(ReplicateFtpFakeTest, ListingTimesInTheServersZoneAreAgedInIt) {
    ScopedTimeZone tz("EET-2");  // the server lists local time, two hours ahead of UTC
    server.Listing =
        "-rw-r--r--   1 o g 5 Mar 15 16:29 settled.txt\r\n"
        "-rw-r--r--   1 o g 5 Mar 15 16:31 young.txt\r\n";
    server.AnyFileContent = "fresh";
    r.SetUseUTCTime(false);
    r.SetUtcClock([] { return pw::EncodeDateTime(2026, 3, 15, 14, 31, 30); });
    r.SetMinFileAge(60);
    r.Replicate();
    EXPECT_EQ(r.LastStatus(), 0) << r.LastErrorText();
    EXPECT_EQ(Names(dest), std::vector<std::string>{"settled.txt"});
    EXPECT_EQ(skipped, std::vector<std::string>{"young.txt"});
}

}  // namespace

namespace {

// One bad file never stops the feed: a refused RETR and a name too long for
// a file are problems of their own file; the run fetches the rest, and the
// next run tries them again. A cached copy of a refused file stays.
TEST_F(ReplicateFtpFakeTest, AFileThatCannotBeFetchedOrNamedIsAProblemAndTheRunGoesOn) {
    const std::string longName = std::string(296, 'n') + ".txt";
    server.Listing =
        "-rw-r--r--   1 o g 1 Mar 15 14:30 a.txt\r\n"
        "-rw-r--r--   1 o g 9 Mar 15 14:30 gone.txt\r\n"
        "-rw-r--r--   1 o g 1 Mar 15 14:30 " + longName + "\r\n"
        "-rw-r--r--   1 o g 1 Mar 15 14:30 z.txt\r\n";
    server.Files = {{"a.txt", "a"}, {longName, "l"}, {"z.txt", "z"}};  // gone.txt: 550
    dir.write("box/cache/gone.txt", "old");
    std::vector<std::string> problems;
    r.OnFileProblem = [&](TCustomReplicateFiles&, const std::string& name, const std::string& reason) {
        problems.push_back(name.substr(0, 12) + ": " + reason.substr(0, 30));
    };
    for (int run = 0; run < 2; ++run) {
        problems.clear();
        r.Replicate();
        EXPECT_EQ(r.LastStatus(), 0) << r.LastErrorText();
        EXPECT_EQ(r.ProblemCount(), 2);
        EXPECT_EQ(message, "Replication completed with 2 problems.");
        EXPECT_EQ(problems, (std::vector<std::string>{"gone.txt: The server did not send the fi",
                                                      "nnnnnnnnnnnn: The name is longer than 255 by"}));
        EXPECT_EQ(Names(dest), (std::vector<std::string>{"a.txt", "gone.txt", "z.txt"}));
        EXPECT_EQ(dir.read("box/cache/gone.txt"), "old");
    }
    // Each run asked for the refused file again; the long name was never fetched.
    EXPECT_EQ(Retrieved(server), (std::vector<std::string>{"a.txt", "gone.txt", "z.txt", "gone.txt"}));
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's count (GCC ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace {

// The bytes the process holds on the heap now.
size_t LiveHeapBytes() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// A hostile listing of 200,000 entries the run does not keep, some 25 MB, one
// line of them a megabyte long: the run completes, the log names the first
// twenty and counts the rest in one line, the files of the mask arrive, and
// when the run reports what it skipped (the listing read), it holds little
// more than the files it keeps.
TEST_F(ReplicateFtpFakeTest, AHugeListingOfEntriesNotKeptCostsMemoryForTheKeptOnesOnly) {
    const std::string pad(100, 'x');
    server.Listing.reserve(26u << 20);
    server.Listing += "garbage " + std::string(1u << 20, 'g') + "\r\n";
    for (int i = 0; i < 200000; ++i) {
        const std::string n = std::to_string(i);
        switch (i % 4) {
            case 0: server.Listing += "-rw-r--r--   1 o g 5 Mar 15 14:30 other-" + n + pad + ".dat\r\n"; break;
            case 1: server.Listing += "drwxr-xr-x   2 o g 4096 Mar 15 14:30 folder-" + n + pad + ".txt\r\n"; break;
            case 2: server.Listing += "lrwxrwxrwx   1 o g 5 Mar 15 14:30 link-" + n + pad + ".txt -> x\r\n"; break;
            default: server.Listing += "garbage " + n + pad + "\r\n"; break;
        }
        if (i % 50000 == 7) server.Listing += "-rw-r--r--   1 o g 5 Mar 15 14:30 story-" + n + ".txt\r\n";
    }
    ASSERT_GT(server.Listing.size(), 20u << 20);
    server.AnyFileContent = "story";
    r.SetSourceFileMask("*.txt");
    dir.write("box/cache/cached.txt", "kept: the listing has lines that could not be read");
    std::vector<std::string> notes;
    r.OnNote = [&](TCustomReplicateFiles&, const std::string& text) { notes.push_back(text); };
    size_t heldAtReport = 0;
    r.OnSkippedFile = [&](TCustomReplicateFiles&, const std::string& name, const std::string&) {
        if (skipped.empty()) heldAtReport = LiveHeapBytes();
        skipped.push_back(name);
    };
    const size_t before = LiveHeapBytes();
    r.Replicate();
    EXPECT_EQ(r.LastStatus(), 0) << r.LastErrorText();
    EXPECT_EQ(Retrieved(server),
              (std::vector<std::string>{"story-7.txt", "story-50007.txt", "story-100007.txt", "story-150007.txt"}));
    EXPECT_EQ(Names(dest), (std::vector<std::string>{"cached.txt", "story-100007.txt", "story-150007.txt",
                                                     "story-50007.txt", "story-7.txt"}));
    // The unreadable lines come first, the long one cut.
    ASSERT_EQ(skipped.size(), 20u);
    EXPECT_EQ(skipped[0], "garbage " + std::string(292, 'g') + "...");
    EXPECT_EQ(skipped[1], "garbage 3" + pad);
    EXPECT_EQ(notes, std::vector<std::string>{"99981 more entries were skipped; only the first 20 are named."});
    // Against some 25 MB of listing (the text alone, before this was read line
    // by line, and the entries parsed from it, more than twice that).
    EXPECT_LT(heldAtReport - before, 2u << 20) << "of " << server.Listing.size() << " bytes listed";
}

// A listing past the bound (a server streaming without end) ends the run as a
// failed listing, in bounded time, and touches nothing cached.
TEST_F(ReplicateFtpFakeTest, AListingPastTheBoundIsAFailedListing) {
    server.Listing.assign(TFtpListingSelection::kMaxAnswerBytes + (1u << 20), 'x');
    dir.write("box/cache/cached.txt", "kept");
    r.Replicate();
    EXPECT_EQ(r.LastStatus(), -2);
    EXPECT_EQ(r.LastErrorText(), "The folder listing is too large.");
    EXPECT_EQ(Names(dest), std::vector<std::string>{"cached.txt"});
    EXPECT_TRUE(Retrieved(server).empty());
}

}  // namespace
