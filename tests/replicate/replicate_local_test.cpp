// The folder source over real folders.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/datetime.h"
#include "platform/files.h"
#include "folder_names.h"
#include "replicate/file_dates.h"
#include "replicate/replicate_local.h"
#include "scoped_tz.h"
#include "support/temp_dir.h"

namespace {

// Fixture: each test gets a fresh temporary folder with a "feed" source that exists and a "cache"
// destination that does not, so the create-destination option has to make it. The mask is *.txt,
// and three event hooks record file names in the order the replicator reports them.
class ReplicateLocalTest : public ::testing::Test {
protected:
    void SetUp() override {
        source = dir.file("feed");
        dest = dir.file("cache");
        pw::ForceDirectories(source);
        r.SetSourcePath(source);
        r.SetDestinationPath(dest);
        r.SetSourceFileMask("*.txt");
        r.SetCreateDestPath(true);
        // Records the name only. Size, counters and the abort flag are ignored, and leaving the
        // flag untouched lets every copy go ahead.
        r.OnCopyStartFile = [this](TCustomReplicateFiles&, const std::string& name, std::int64_t, int,
                                   int, bool&) { copied.push_back(name); };
        r.OnDeleteFile = [this](TCustomReplicateFiles&, const std::string& name, bool&) {
            deleted.push_back(name);
        };
        r.OnSkippedFile = [this](TCustomReplicateFiles&, const std::string& name, const std::string&) {
            skipped.push_back(name);
        };
    }
    // Clears the three lists first, so each expectation sees only the events of this one Replicate
    // call; several tests run twice on the same fixture.
    void Run() {
        copied.clear();
        deleted.clear();
        skipped.clear();
        r.Replicate();
    }

    pwtest::TempDir dir;
    std::string source, dest;
    // Keeps its settings across Run calls, so a test can change one setting between two runs, such
    // as SetIgnoreDate, and rely on the others staying as set.
    TReplicateLocal r;
    std::vector<std::string> copied, deleted, skipped;
};

// First run: the copies are reported in name order, a.txt then b.txt. c.mp2 is filtered out by the
// mask and sub/d.txt is never reached because the listing does not descend into sub-folders.
TEST_F(ReplicateLocalTest, MirrorsThenFindsNothingToDo) {
    dir.write("feed/a.txt", "alpha");
    dir.write("feed/b.txt", "bravo!");
    dir.write("feed/c.mp2", "audio");     // not in the mask
    dir.write("feed/sub/d.txt", "deep");  // sub-folders take no part
    // An odd-second, sub-second time: the copy must keep it so that the pair
    // lists equal next time.
    pw::SetFileTimesUtc(source + "/a.txt", pw::EncodeDateTime(2024, 5, 6, 7, 8, 9, 250));
    Run();
    EXPECT_EQ(r.LastStatus(), 0);
    EXPECT_EQ(copied, (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(Names(dest), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(dir.read("cache/b.txt"), "bravo!");
    pw::FileInfo a;
    ASSERT_TRUE(pw::GetFileInfo(dest + "/a.txt", a));
    // The destination's write time must match to the millisecond, 250 ms and the odd second 9
    // included. If the copy rounded it, the second run, which compares dates, would see a
    // difference and copy a.txt again.
    EXPECT_EQ(a.lastWriteUtc, pw::EncodeDateTime(2024, 5, 6, 7, 8, 9, 250));

    // A second run with dates compared copies nothing.
    r.SetIgnoreDate(false);
    Run();
    EXPECT_EQ(r.LastStatus(), 0);
    EXPECT_TRUE(copied.empty());
    EXPECT_TRUE(deleted.empty());
}

// a.txt grows from 5 to 13 bytes and is copied again. Destination files with no source twin are
// deleted whatever their extension, so the mask does not protect destination files. Folders in the
// destination are left in place.
TEST_F(ReplicateLocalTest, ChangedSizeIsCopiedAgainAndExtraFilesGo) {
    dir.write("feed/a.txt", "alpha");
    Run();
    dir.write("feed/a.txt", "alpha, longer");
    dir.write("cache/stale.txt", "x");
    dir.write("cache/clip.mp3", "x");  // outside the mask: still an extra file
    pw::ForceDirectories(dest + "/keep");  // folders are left alone
    Run();
    EXPECT_EQ(r.LastStatus(), 0);
    // Only the two extras appear, in name order; replacing a.txt is reported as a copy and not as
    // a delete.
    EXPECT_EQ(deleted, (std::vector<std::string>{"clip.mp3", "stale.txt"}));  // a.txt is replaced
    EXPECT_EQ(copied, std::vector<std::string>{"a.txt"});
    EXPECT_EQ(dir.read("cache/a.txt"), "alpha, longer");
    EXPECT_EQ(Names(dest), std::vector<std::string>{"a.txt"});
    EXPECT_TRUE(pw::DirectoryExists(dest + "/keep"));
}

// With nothing in the source, every destination file counts as extra and is removed, and the
// status is still 0.
TEST_F(ReplicateLocalTest, EmptySourceEmptiesTheDestination) {
    dir.write("cache/a.txt", "x");
    Run();
    EXPECT_EQ(r.LastStatus(), 0);
    EXPECT_TRUE(Names(dest).empty());
}

// Status codes: -11 when the destination is missing and may not be created, -12 when creating it
// fails, and -10 for an unusable source. Each failure also delivers its text through
// OnReplicateCompleted.
TEST_F(ReplicateLocalTest, PathErrors) {
    std::string msg;
    r.OnReplicateCompleted = [&](TCustomReplicateFiles&, const std::string& m, int) { msg = m; };

    r.SetCreateDestPath(false);
    Run();
    EXPECT_EQ(r.LastStatus(), -11);
    EXPECT_EQ(msg, "The Destination Path is Invalid!");
    // The refused run must not create the folder as a side effect.
    EXPECT_FALSE(pw::DirectoryExists(dest));

    r.SetCreateDestPath(true);
    // Creation makes every missing level, here three: cache, deeper and still.
    r.SetDestinationPath(dest + "/deeper/still");
    Run();
    EXPECT_EQ(r.LastStatus(), 0);
    EXPECT_TRUE(pw::DirectoryExists(dest + "/deeper/still"));

    // A regular file sits where a parent folder is needed, so making blocker/cache fails.
    dir.write("blocker", "a file where a folder should be");
    r.SetDestinationPath(dir.file("blocker/cache"));
    Run();
    EXPECT_EQ(r.LastStatus(), -12);
    EXPECT_EQ(msg, "The Destination Path Could Not Be created!");

    r.SetDestinationPath(dest);
    // Three unusable sources: an empty path, a path that does not exist, and a path that names a
    // file. Each gives -10 with the same message.
    for (const std::string& bad : {std::string(), dir.file("missing"), dir.file("blocker")}) {
        r.SetSourcePath(bad);
        Run();
        EXPECT_EQ(r.LastStatus(), -10) << bad;
        EXPECT_EQ(msg, "The Source Path is Invalid!");
    }
}

// The hook runs after the source has passed validation and then removes it, so only the listing
// step can fail. The run must end with -10 and delete nothing; treating the failed listing as
// empty would wipe both cached files.
TEST_F(ReplicateLocalTest, SourceThatCannotBeListedNeverEmptiesTheCache) {
    dir.write("feed/a.txt", "alpha");
    dir.write("cache/a.txt", "alpha");
    dir.write("cache/b.txt", "cached");
    // The source folder goes away after it was opened: the listing fails.
    r.OnValidatedSource = [this](TCustomReplicateFiles&, bool&) {
        std::filesystem::remove_all(source);
    };
    Run();
    EXPECT_EQ(r.LastStatus(), -10);
    EXPECT_TRUE(deleted.empty());
    EXPECT_EQ(Names(dest), (std::vector<std::string>{"a.txt", "b.txt"}));
}

// Source given with backslashes and a trailing backslash, destination with a trailing slash. The
// run must still find feed/a.txt, so both delimiters are expected to work.
TEST_F(ReplicateLocalTest, BackslashPathsAndTrailingDelimiters) {
    dir.write("feed/a.txt", "alpha");
    std::string windowsStyle = source + "\\";
    for (char& c : windowsStyle)
        if (c == '/') c = '\\';
    r.SetSourcePath(windowsStyle);
    r.SetDestinationPath(dest + "/");
    Run();
    EXPECT_EQ(r.LastStatus(), 0);
    EXPECT_EQ(dir.read("cache/a.txt"), "alpha");
}

// Three fates: a.txt cannot land because a folder holds its name, c.txt cannot be read after chmod
// 0, and b.txt copies normally. The run carries on with status 0 and counts problems. Running as
// root bypasses the read permission, so c.txt copies and only one problem is left.
TEST_F(ReplicateLocalTest, AFileThatCannotBeCopiedIsAProblemAndTheRunGoesOn) {
    dir.write("feed/a.txt", "alpha");
    dir.write("feed/b.txt", "bravo");
    dir.write("feed/c.txt", "charlie");
    dir.write("cache/c.txt", "old charlie, kept");
    pw::ForceDirectories(dest + "/a.txt");  // a folder holds the name: the copy cannot land
    ASSERT_EQ(chmod((source + "/c.txt").c_str(), 0), 0);  // unreadable (unless root)
    const bool root = geteuid() == 0;
    std::string msg;
    std::vector<std::string> problems;
    r.OnReplicateCompleted = [&](TCustomReplicateFiles&, const std::string& m, int) { msg = m; };
    r.OnFileProblem = [&](TCustomReplicateFiles&, const std::string& name, const std::string&) {
        problems.push_back(name);
    };
    Run();
    EXPECT_EQ(r.LastStatus(), 0);
    // The summary says "problem" for 1 and "problems" for 2, and OutcomeText must return the same
    // text.
    EXPECT_EQ(msg, root ? "Replication completed with 1 problem." : "Replication completed with 2 problems.");
    EXPECT_EQ(r.ProblemCount(), root ? 1 : 2);
    EXPECT_EQ(problems, root ? std::vector<std::string>{"a.txt"} : (std::vector<std::string>{"a.txt", "c.txt"}));
    EXPECT_EQ(r.OutcomeText(), msg);
    // b.txt arrived; no temporary is left behind; the old c.txt is kept.
    EXPECT_EQ(Names(dest), (std::vector<std::string>{"b.txt", "c.txt"}));
    EXPECT_EQ(dir.read("cache/c.txt"), root ? "charlie" : "old charlie, kept");
    chmod((source + "/c.txt").c_str(), 0644);
}

// The first progress event carries 0. Setting abort there ends the run with status -1 and leaves
// nothing in the destination.
TEST_F(ReplicateLocalTest, AbortAtTheFirstProgressEventCopiesNothing) {
    dir.write("feed/a.txt", "alpha");
    std::vector<double> progress;
    r.OnCopyFileProg = [&](TCustomReplicateFiles&, double p, bool& abort) {
        progress.push_back(p);
        abort = true;
    };
    Run();
    EXPECT_EQ(r.LastStatus(), -1);
    EXPECT_EQ(progress, std::vector<double>{0});
    EXPECT_TRUE(Names(dest).empty());

    // This hook leaves abort alone, so the copy finishes. For this five-byte file the events are
    // exactly 0 and 100.
    r.OnCopyFileProg = [&](TCustomReplicateFiles&, double p, bool&) { progress.push_back(p); };
    progress.clear();
    Run();
    EXPECT_EQ(progress, (std::vector<double>{0, 100}));
}

// All of these match *.txt: a FIFO, an absolute link out of the feed, a relative link to a.txt,
// and a dangling link. Only a.txt is copied. The three links are reported as skipped, in name
// order, and the FIFO is neither copied nor reported.
TEST_F(ReplicateLocalTest, OnlyRegularFilesAreListedAndLinksAreNeverFollowed) {
    dir.write("feed/a.txt", "alpha");
    dir.write("private/secret.txt", "not for the wire");
    ASSERT_EQ(mkfifo((source + "/pipe.txt").c_str(), 0644), 0);
    ASSERT_EQ(symlink(dir.file("private/secret.txt").c_str(), (source + "/leak.txt").c_str()), 0);
    ASSERT_EQ(symlink("a.txt", (source + "/link.txt").c_str()), 0);
    ASSERT_EQ(symlink("missing", (source + "/dangling.txt").c_str()), 0);
    Run();
    EXPECT_EQ(r.LastStatus(), 0);
    EXPECT_EQ(Names(dest), (std::vector<std::string>{"a.txt"}));
    EXPECT_EQ(skipped, (std::vector<std::string>{"dangling.txt", "leak.txt", "link.txt"}));
}

// The hook runs after the listing and swaps a.txt for a link to a file outside the feed. The copy
// must not follow it: one problem, status 0, nothing written. An ASSERT failing inside the lambda
// returns from the lambda only.
TEST_F(ReplicateLocalTest, AFileReplacedByALinkAfterTheListingIsNotFollowed) {
    dir.write("feed/a.txt", "alpha");
    dir.write("private/secret.txt", "not for the wire");
    r.OnCopyStartFile = [this](TCustomReplicateFiles&, const std::string&, std::int64_t, int, int, bool&) {
        pw::DeleteFile(source + "/a.txt");
        ASSERT_EQ(symlink(dir.file("private/secret.txt").c_str(), (source + "/a.txt").c_str()), 0);
    };
    Run();
    EXPECT_EQ(r.LastStatus(), 0);
    EXPECT_EQ(r.ProblemCount(), 1);
    EXPECT_TRUE(Names(dest).empty());
}

// Story.txt and story.TXT differ only in case. The first is copied with its own content and its
// twin is skipped. Names holding a backslash or a control byte are skipped too, and the control
// byte is reported spelt out as the text \x01.
TEST_F(ReplicateLocalTest, CaseTwinsAndUnusableNamesAreSkippedAndReported) {
    dir.write("feed/Story.txt", "first");
    dir.write("feed/story.TXT", "second");
    dir.write("feed/back\\slash.txt", "x");
    dir.write("feed/ctl\x01.txt", "x");
    Run();
    EXPECT_EQ(r.LastStatus(), 0);
    EXPECT_EQ(Names(dest), std::vector<std::string>{"Story.txt"});
    EXPECT_EQ(dir.read("cache/Story.txt"), "first");
    EXPECT_EQ(skipped, (std::vector<std::string>{"story.TXT", "back\\slash.txt", "ctl\\x01.txt"}));
}

// The summer offset here is +2 hours, so 10:00:01.900 UTC is 12:00:01.900 local time. The listed
// date is 12:00:00: the fraction is dropped and the odd second falls to the even second below it.
TEST_F(ReplicateLocalTest, ListedDatesAreLocalTwoSecondSteps) {
    ScopedTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");  // Berlin's rule, no zone data needed
    dir.write("feed/a.txt", "alpha");
    pw::SetFileTimesUtc(source + "/a.txt", pw::EncodeDateTime(2024, 7, 1, 10, 0, 1, 900));
    pw::FileInfo info;
    ASSERT_TRUE(pw::GetFileInfo(source + "/a.txt", info));
    EXPECT_EQ(pw::LocalFileDate(info), pw::EncodeDateTime(2024, 7, 1, 12, 0, 0));
    TReplicateFileInfo seen;
    r.OnCopyedFile = [&](TCustomReplicateFiles&, const std::string&, const TReplicateFileInfo& i, bool&) {
        seen = i;
    };
    Run();
    EXPECT_EQ(seen.FileDate, pw::EncodeDateTime(2024, 7, 1, 12, 0, 0));
    // The copied-file event carries the listing's info; 5 is the length of "alpha".
    EXPECT_EQ(seen.FileSize, 5u);
}

// Minimum age 60 s: settled.txt, 120 s old, is copied; writing.txt, 5 s old, is held; ahead.txt,
// dated an hour ahead, is held as well. The old cached copy of a held file is neither replaced nor
// deleted as extra.
TEST_F(ReplicateLocalTest, FilesStillArrivingAreLeftForALaterRun) {
    std::vector<std::string> reasons;
    r.OnSkippedFile = [&](TCustomReplicateFiles&, const std::string& name, const std::string& reason) {
        skipped.push_back(name);
        reasons.push_back(reason);
    };
    const pw::TDateTime now = pw::NowUtc();
    // TDateTime counts in days here, so one second is 1/86400.
    const pw::TDateTime second = 1.0 / (24 * 60 * 60);
    dir.write("feed/settled.txt", "complete");
    dir.write("feed/writing.txt", "half");
    dir.write("feed/ahead.txt", "from a clock ahead");
    dir.write("cache/writing.txt", "the copy of the last cycle");
    pw::SetFileTimesUtc(source + "/settled.txt", now - 120 * second);
    pw::SetFileTimesUtc(source + "/writing.txt", now - 5 * second);
    pw::SetFileTimesUtc(source + "/ahead.txt", now + 3600 * second);
    r.SetMinFileAge(60);
    Run();
    EXPECT_EQ(r.LastStatus(), 0);
    EXPECT_EQ(copied, std::vector<std::string>{"settled.txt"});
    EXPECT_TRUE(deleted.empty());  // the old copy is neither replaced nor deleted
    EXPECT_EQ(dir.read("cache/writing.txt"), "the copy of the last cycle");
    EXPECT_EQ(Names(dest), (std::vector<std::string>{"settled.txt", "writing.txt"}));
    // The order of skip reports is not fixed, so only a sorted copy is compared. The reasons are
    // checked pair by pair against the unsorted list.
    std::vector<std::string> held = skipped;
    std::sort(held.begin(), held.end());
    EXPECT_EQ(held, (std::vector<std::string>{"ahead.txt", "writing.txt"}));
    for (size_t i = 0; i < skipped.size(); ++i)
        EXPECT_EQ(reasons[i], skipped[i] == "ahead.txt"
                                  ? "The file is dated in the future (by this computer's clock); "
                                    "it is left for a later run."
                                  : "The file changed less than 60 seconds ago and may still be "
                                    "being written; it is left for a later run.");

    // Once old enough it is taken; the minimum age 0 takes everything.
    pw::SetFileTimesUtc(source + "/writing.txt", now - 61 * second);
    // At 61 s writing.txt passes the 60 s limit and replaces the old cached text. ahead.txt is
    // still in the future and stays held.
    Run();
    EXPECT_EQ(copied, std::vector<std::string>{"writing.txt"});
    EXPECT_EQ(dir.read("cache/writing.txt"), "half");
    // Age 0 turns off both checks, the future-date one included, so ahead.txt goes through and
    // nothing is skipped.
    r.SetMinFileAge(0);
    Run();
    EXPECT_EQ(copied, std::vector<std::string>{"ahead.txt"});
    EXPECT_TRUE(skipped.empty());
}

}  // namespace
