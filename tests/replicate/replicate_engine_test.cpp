// The replication engine's plan and run order, over an in-memory source and
// destination that record every operation.

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "replicate/replicate_files.h"

namespace {

// Every file gets one shared date unless a case gives another, so only the dates a test sets
// differ.
TReplicateFileInfo Info(std::uint32_t size, double date = 40000.0) { return {size, date}; }

// Stands in for both sides of a run. The source is a vector handed back as listed, and the
// destination is a map changed by each successful copy or delete. Every hook appends a line to
// Calls, so tests can check the order, and the status fields and the Fail/Throw names let a test
// make one step fail.
class TMemoryReplicate : public TCustomReplicateFiles {
public:
    TReplicateFileList Source;                       // in listing order
    std::map<std::string, TReplicateFileInfo> Dest;  // sorted by name
    std::vector<std::string> Calls;

    int OpenSourceStatus = 0;
    int OpenDestStatus = 0;
    int ListSourceStatus = 0;
    std::string FailDelete;  // DeleteDestFile of this name returns -14
    std::string FailCopy;    // CopyFile of this name returns -13
    std::string ThrowOnCopy; // CopyFile of this name throws

    using TCustomReplicateFiles::kNothingToReplicate;

protected:
    int OpenSource() override {
        Calls.push_back("OpenSource");
        return OpenSourceStatus;
    }
    void CloseSource() override { Calls.push_back("CloseSource"); }
    int OpenDestination() override {
        Calls.push_back("OpenDestination");
        return OpenDestStatus;
    }
    void CloseDestination() override { Calls.push_back("CloseDestination"); }
    // Ignores the mask and returns all of Source, so the mask shows up only in the recorded call;
    // the status is returned after the list is filled.
    int ListSource(TReplicateFileList& list, const std::string& mask) override {
        Calls.push_back("ListSource " + mask);
        list = Source;
        return ListSourceStatus;
    }
    int ListDestination(TReplicateFileList& list) override {
        Calls.push_back("ListDestination");
        list.clear();
        for (const auto& [name, info] : Dest) list.push_back({name, info});
        return 0;
    }
    // The call is recorded before any failure, so attempted copies show in Calls; Dest changes
    // only on success, so a failed or aborted copy keeps the old entry.
    int CopyFile(const std::string& fileName, const TReplicateFileInfo& info) override {
        Calls.push_back("Copy " + fileName);
        if (fileName == ThrowOnCopy) throw std::runtime_error("copy blew up");
        if (fileName == FailCopy) return kReplicateFileNotCopied;
        // Gives the run's abort flag to the progress step, so an OnCopyFileProg handler that sets
        // it makes this copy return kReplicateAborted.
        DoCopyFileProg(0, RunAbortFlag());
        if (RunAbortFlag()) return kReplicateAborted;
        Dest[fileName] = info;
        return 0;
    }
    // The entry goes only when the delete succeeds, so FailDelete keeps it in Dest.
    int DeleteDestFile(const std::string& fileName) override {
        Calls.push_back("Delete " + fileName);
        if (fileName == FailDelete) return kReplicateFileNotDeleted;
        Dest.erase(fileName);
        return 0;
    }
};

// rfind with position 0 matches only at the start, so this keeps the calls that begin with the
// prefix.
std::vector<std::string> Filter(const std::vector<std::string>& calls, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& c : calls)
        if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
}

TEST(ReplicateEngine, ConstructorValues) {
    TMemoryReplicate r;
    EXPECT_EQ(r.LastStatus(), 0);
    EXPECT_EQ(r.SourcePath(), "");
    EXPECT_EQ(r.SourceFileMask(), "*.*");
    EXPECT_EQ(r.DestinationPath(), "");
    EXPECT_TRUE(r.UpdateOnlyNewer());
    EXPECT_TRUE(r.RemoveExtraFiles());
    EXPECT_FALSE(r.CreateDestPath());
    EXPECT_FALSE(r.IgnoreDate());
    EXPECT_FALSE(r.IgnoreSize());
    EXPECT_TRUE(r.AllowOverwrite());
    EXPECT_EQ(r.StatusText(0), "Replication completed, no problems reported.");
    EXPECT_EQ(r.StatusText(-1), "The replication was aborted!");
    // -2 and -14 both get the generic text: not every code has its own message.
    EXPECT_EQ(r.StatusText(-2), "Unknow error occured!");
    EXPECT_EQ(r.StatusText(-14), "Unknow error occured!");
}

// One file present on both sides, under each combination of options.
struct PlanCase {
    const char* label;
    TReplicateFileInfo source;
    TReplicateFileInfo dest;
    bool allowOverwrite, ignoreSize, ignoreDate, updateOnlyNewer;
    // Whether one copy of a.txt is expected; false means neither a copy nor a delete.
    bool replaced;
};

// Lets gtest print a case by its label instead of its bytes.
void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.label; }

class ReplicatePlan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(ReplicatePlan, FilePresentOnBothSides) {
    const PlanCase& c = GetParam();
    TMemoryReplicate r;
    r.SetAllowOverwrite(c.allowOverwrite);
    r.SetIgnoreSize(c.ignoreSize);
    r.SetIgnoreDate(c.ignoreDate);
    r.SetUpdateOnlyNewer(c.updateOnlyNewer);
    r.Source = {{"a.txt", c.source}};
    r.Dest["a.txt"] = c.dest;
    r.Replicate();
    EXPECT_EQ(r.LastStatus(), 0);
    if (c.replaced) {
        // Replaced by the copy itself, never deleted first: a copy that
        // fails keeps the old file.
        EXPECT_TRUE(Filter(r.Calls, "Delete").empty());
        EXPECT_EQ(Filter(r.Calls, "Copy"), std::vector<std::string>{"Copy a.txt"});
    } else {
        EXPECT_TRUE(Filter(r.Calls, "Delete").empty());
        EXPECT_TRUE(Filter(r.Calls, "Copy").empty());
    }
}

// The two dates are one apart. Reading the table: with overwrite off, even a larger source is left
// alone; with updateOnlyNewer off, a differing date replaces a newer destination; with size and
// date both ignored, a bigger and newer source is still not copied.
const double kOld = 40000.0, kNew = 40001.0;
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplicatePlan,
    ::testing::Values(
        PlanCase{"same", Info(5, kOld), Info(5, kOld), true, false, false, true, false},
        PlanCase{"size differs", Info(6, kOld), Info(5, kOld), true, false, false, true, true},
        PlanCase{"size differs, no overwrite", Info(6, kOld), Info(5, kOld), false, false, false, true, false},
        PlanCase{"size differs, size ignored", Info(6, kOld), Info(5, kOld), true, true, false, true, false},
        PlanCase{"source newer", Info(5, kNew), Info(5, kOld), true, false, false, true, true},
        PlanCase{"dest newer, only newer", Info(5, kOld), Info(5, kNew), true, false, false, true, false},
        PlanCase{"dest newer, any date", Info(5, kOld), Info(5, kNew), true, false, false, false, true},
        PlanCase{"source newer, date ignored", Info(5, kNew), Info(5, kOld), true, false, true, true, false},
        PlanCase{"both ignored", Info(9, kNew), Info(5, kOld), true, true, true, false, false}),
    [](const ::testing::TestParamInfo<PlanCase>& info) {
        std::string name;
        // Test names allow only letters, digits and underscores, so "size differs, no overwrite"
        // becomes size_differs__no_overwrite.
        for (const char* p = info.param.label; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

TEST(ReplicateEngine, OrderOfAFullRun) {
    TMemoryReplicate r;
    r.SetSourceFileMask("*.txt");
    r.Source = {{"c.txt", Info(3)}, {"A.TXT", Info(9)}, {"b.txt", Info(2)}};
    r.Dest["a.txt"] = Info(1);      // replaced (size differs, case ignored)
    r.Dest["b.txt"] = Info(2);      // kept
    r.Dest["old.mp3"] = Info(4);    // extra, whatever the mask
    std::vector<std::string> events;
    r.OnDeleteFile = [&](TCustomReplicateFiles&, const std::string& name, bool&) {
        events.push_back("delete " + name);
    };
    r.OnCopyStartFile = [&](TCustomReplicateFiles&, const std::string& name, std::int64_t size,
                            int count, int index, bool&) {
        events.push_back("start " + name + " " + std::to_string(size) + " " +
                         std::to_string(index) + "/" + std::to_string(count));
    };
    r.OnCopyedFile = [&](TCustomReplicateFiles&, const std::string& name, const TReplicateFileInfo& info,
                         bool&) { events.push_back("copied " + name + " " + std::to_string(info.FileSize)); };
    std::string completedMsg;
    int completedCode = 99;
    r.OnReplicateCompleted = [&](TCustomReplicateFiles&, const std::string& msg, int code) {
        completedMsg = msg;
        completedCode = code;
    };
    r.Replicate();
    EXPECT_EQ(r.LastStatus(), 0);
    EXPECT_EQ(completedCode, 0);
    EXPECT_EQ(completedMsg, "Replication completed, no problems reported.");
    EXPECT_EQ(events, (std::vector<std::string>{"delete a.txt", "delete old.mp3", "start c.txt 3 1/2",
                                                "copied c.txt 3", "start A.TXT 9 2/2", "copied A.TXT 9"}));
    // Both sides are opened and listed source first, then closed in the same order at the end.
    EXPECT_EQ(r.Calls.front(), "OpenSource");
    EXPECT_EQ(r.Calls[1], "OpenDestination");
    EXPECT_EQ(r.Calls[2], "ListSource *.txt");
    EXPECT_EQ(r.Calls[3], "ListDestination");
    EXPECT_EQ(r.Calls[r.Calls.size() - 2], "CloseSource");
    EXPECT_EQ(r.Calls.back(), "CloseDestination");
    // The working lists are emptied once the run ends.
    EXPECT_TRUE(r.SourceFiles().empty());
    EXPECT_TRUE(r.DestFiles().empty());
}

// A source list that is empty with status 0 makes every destination file extra, whatever its
// extension.
TEST(ReplicateEngine, EmptySourceListingDeletesEveryDestinationFile) {
    TMemoryReplicate r;
    r.Dest["a.txt"] = Info(1);
    r.Dest["b.mp2"] = Info(1);
    r.Replicate();
    EXPECT_EQ(r.LastStatus(), 0);
    EXPECT_TRUE(r.Dest.empty());
}

TEST(ReplicateEngine, ExtraFilesStayWithoutRemoveExtraFiles) {
    TMemoryReplicate r;
    r.SetRemoveExtraFiles(false);
    r.Dest["a.txt"] = Info(1);
    r.Source = {{"b.txt", Info(1)}};
    r.Replicate();
    EXPECT_EQ(r.Dest.size(), 2u);
}

// Unlike an empty listing with status 0, kNothingToReplicate ends the run as a success before the
// destination is listed, so nothing is deleted.
TEST(ReplicateEngine, NothingToReplicateTouchesNothing) {
    TMemoryReplicate r;
    r.ListSourceStatus = TMemoryReplicate::kNothingToReplicate;
    r.Dest["a.txt"] = Info(1);
    int code = 99;
    r.OnReplicateCompleted = [&](TCustomReplicateFiles&, const std::string&, int c) { code = c; };
    r.Replicate();
    EXPECT_EQ(r.LastStatus(), 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(r.Dest.size(), 1u);
    EXPECT_TRUE(Filter(r.Calls, "ListDestination").empty());
}

// The flag set for b.txt stops the run before b.txt is deleted, after a.txt already was; no copy
// follows and the status is -1.
TEST(ReplicateEngine, AbortInDeleteKeepsTheFileAndEndsWithMinusOne) {
    TMemoryReplicate r;
    r.Dest["a.txt"] = Info(1);
    r.Dest["b.txt"] = Info(1);
    r.Source = {{"c.txt", Info(1)}};
    r.OnDeleteFile = [](TCustomReplicateFiles&, const std::string& name, bool& abort) {
        abort = name == "b.txt";
    };
    std::string msg;
    r.OnReplicateCompleted = [&](TCustomReplicateFiles&, const std::string& m, int) { msg = m; };
    r.Replicate();
    EXPECT_EQ(r.LastStatus(), -1);
    EXPECT_EQ(msg, "The replication was aborted!");
    EXPECT_EQ(Filter(r.Calls, "Delete"), std::vector<std::string>{"Delete a.txt"});
    EXPECT_EQ(r.Dest.count("b.txt"), 1u);
    EXPECT_TRUE(Filter(r.Calls, "Copy").empty());
}

// Only the file whose start event sets the flag goes uncopied: a.txt is copied, b.txt never, and
// the status is -1.
TEST(ReplicateEngine, AbortInCopyStartSkipsThatCopy) {
    TMemoryReplicate r;
    r.Source = {{"a.txt", Info(1)}, {"b.txt", Info(1)}};
    r.OnCopyStartFile = [](TCustomReplicateFiles&, const std::string& name, std::int64_t, int, int,
                           bool& abort) { abort = name == "b.txt"; };
    r.Replicate();
    EXPECT_EQ(r.LastStatus(), -1);
    EXPECT_EQ(Filter(r.Calls, "Copy"), std::vector<std::string>{"Copy a.txt"});
}

// When which is 0, the run aborts after the source is validated, so the destination is never
// opened; when it is 1, the run aborts after the destination is validated. Either way the source
// is closed once and nothing is listed.
TEST(ReplicateEngine, AbortInValidationEventsStopsBeforeListing) {
    for (int which = 0; which < 2; ++which) {
        TMemoryReplicate r;
        r.Source = {{"a.txt", Info(1)}};
        if (which == 0)
            r.OnValidatedSource = [](TCustomReplicateFiles&, bool& abort) { abort = true; };
        else
            r.OnValidatedDestination = [](TCustomReplicateFiles&, bool& abort) { abort = true; };
        r.Replicate();
        EXPECT_EQ(r.LastStatus(), -1);
        EXPECT_TRUE(Filter(r.Calls, "ListSource").empty());
        EXPECT_EQ(Filter(r.Calls, "CloseSource").size(), 1u);
        EXPECT_EQ(Filter(r.Calls, "OpenDestination").size(), which == 0 ? 0u : 1u);
    }
}

// The handler sets the flag inside the first copy, so b.txt is never tried.
TEST(ReplicateEngine, AbortInProgressHandlerEndsTheRun) {
    TMemoryReplicate r;
    r.Source = {{"a.txt", Info(1)}, {"b.txt", Info(1)}};
    r.OnCopyFileProg = [](TCustomReplicateFiles&, double, bool& abort) { abort = true; };
    r.Replicate();
    EXPECT_EQ(r.LastStatus(), -1);
    EXPECT_EQ(Filter(r.Calls, "Copy"), std::vector<std::string>{"Copy a.txt"});
}

// The delete's own code becomes the run status, and since deletions come first no copy starts.
TEST(ReplicateEngine, FailingDeletionEndsTheRunBeforeAnyCopy) {
    TMemoryReplicate r;
    r.Dest["a.txt"] = Info(1);
    r.Source = {{"b.txt", Info(1)}};
    r.FailDelete = "a.txt";
    r.Replicate();
    EXPECT_EQ(r.LastStatus(), -14);
    EXPECT_TRUE(Filter(r.Calls, "Copy").empty());
}

// a.txt is copied, b.txt is tried and fails with -13, and c.txt is never tried; the copied event
// is not raised for the failed file.
TEST(ReplicateEngine, FailingCopyStopsAtThatFile) {
    TMemoryReplicate r;
    r.Source = {{"a.txt", Info(1)}, {"b.txt", Info(1)}, {"c.txt", Info(1)}};
    r.FailCopy = "b.txt";
    int copied = 0;
    r.OnCopyedFile = [&](TCustomReplicateFiles&, const std::string&, const TReplicateFileInfo&, bool&) {
        ++copied;
    };
    r.Replicate();
    EXPECT_EQ(r.LastStatus(), -13);
    EXPECT_EQ(copied, 1);
    EXPECT_EQ(Filter(r.Calls, "Copy").size(), 2u);
}

// A failed OpenSource ends the run at once: no validation event and no close call.
TEST(ReplicateEngine, FailedOpenSourceClosesNothing) {
    TMemoryReplicate r;
    r.OpenSourceStatus = -10;
    bool validated = false;
    r.OnValidatedSource = [&](TCustomReplicateFiles&, bool&) { validated = true; };
    r.Replicate();
    EXPECT_EQ(r.LastStatus(), -10);
    EXPECT_FALSE(validated);
    EXPECT_EQ(r.Calls, std::vector<std::string>{"OpenSource"});
}

// Only the side that opened is closed.
TEST(ReplicateEngine, FailedOpenDestinationStillClosesTheSource) {
    TMemoryReplicate r;
    r.OpenDestStatus = -11;
    r.Replicate();
    EXPECT_EQ(r.LastStatus(), -11);
    EXPECT_EQ(r.Calls, (std::vector<std::string>{"OpenSource", "OpenDestination", "CloseSource"}));
}

TEST(ReplicateEngine, AnExceptionClosesBothSidesAndKeepsStatusZero) {
    TMemoryReplicate r;
    r.Source = {{"a.txt", Info(1)}};
    r.Dest["z.txt"] = Info(1);
    r.ThrowOnCopy = "a.txt";
    bool completed = false;
    r.OnReplicateCompleted = [&](TCustomReplicateFiles&, const std::string&, int) { completed = true; };
    // A status from an earlier run must not survive into this one.
    r.OpenSourceStatus = -10;
    r.Replicate();
    EXPECT_EQ(r.LastStatus(), -10);
    r.OpenSourceStatus = 0;
    completed = false;
    r.Calls.clear();
    // The exception leaves Replicate. The status is reset to 0 at the start of the run and the
    // completion event is not raised, yet both sides are closed and the source list is cleared.
    EXPECT_THROW(r.Replicate(), std::runtime_error);
    EXPECT_EQ(r.LastStatus(), 0);
    EXPECT_FALSE(completed);
    EXPECT_EQ(r.Calls[r.Calls.size() - 2], "CloseSource");
    EXPECT_EQ(r.Calls.back(), "CloseDestination");
    EXPECT_TRUE(r.SourceFiles().empty());
    EXPECT_EQ(r.Dest.count("z.txt"), 0u);  // the deletion before the failure stands
}

TEST(ReplicateEngine, UnusableAndCaseDuplicateSourceNamesAreSkippedAndReported) {
    TMemoryReplicate r;
    // The explicit length keeps the embedded NUL, where a plain literal would end the string.
    r.Source = {{"good.txt", Info(1)}, {"../evil.txt", Info(1)}, {"sub/x.txt", Info(1)},
                {"..\\win.txt", Info(1)}, {"", Info(1)},        {"..", Info(1)},
                {std::string("nul\0.txt", 8), Info(1)},         {"bell\a.txt", Info(1)},
                {"GOOD.TXT", Info(2)},    {"a..b.txt", Info(1)}};
    std::vector<std::string> skipped;
    r.OnSkippedFile = [&](TCustomReplicateFiles&, const std::string& name, const std::string& reason) {
        skipped.push_back(name);
        EXPECT_FALSE(reason.empty());
    };
    r.Replicate();
    EXPECT_EQ(r.LastStatus(), 0);
    EXPECT_EQ(Filter(r.Calls, "Copy"), (std::vector<std::string>{"Copy good.txt", "Copy a..b.txt"}));
    // Skips are reported in listing order, with control characters written as \xNN escapes.
    // GOOD.TXT is dropped as a case duplicate of good.txt, which is listed before it, while
    // a..b.txt is kept because its dots sit inside one name.
    EXPECT_EQ(skipped, (std::vector<std::string>{"../evil.txt", "sub/x.txt", "..\\win.txt", "", "..",
                                                 "nul\\x00.txt", "bell\\x07.txt", "GOOD.TXT"}));
}

}  // namespace
