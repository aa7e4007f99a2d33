/*
 * Checks pw::TPartFile, which holds a copy's bytes in a folder and gives them their final name
 * only on Commit. One test ties the committed mode to the umask in force at Create. The other
 * checks the folder's names before and after Commit, the modification time Commit sets, and that a
 * part file dropped without Commit leaves no name.
 */
#include "replicate/part_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/files.h"

#include "support/temp_dir.h"

TEST(PartFile, ACachedFileHasTheUmasksMode) {
    pwtest::TempDir dir;
    for (const mode_t mask : {mode_t{027}, mode_t{077}}) {
        // The mask is restored before any ASSERT can return, so a failure leaves the process umask
        // as it was. Commit then runs under the old mask, so the mode checked comes from Create:
        // 027 gives 0640, and 077 gives 0600.
        const mode_t old = umask(mask);
        pw::TPartFile part;
        const bool created = part.Create(dir.path());
        umask(old);
        ASSERT_TRUE(created);
        ASSERT_TRUE(part.Write("story", 5));
        const std::string final = dir.file("story.txt");
        ASSERT_EQ(part.Commit(final, nullptr), pw::TPartFile::ECommit::Ok);
        struct stat st {};
        ASSERT_EQ(stat(final.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << std::oct << mask;
    }
}

namespace {

// Sorted, so comparisons do not depend on the scan order.
std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& file : pw::ScanFolder(folder, "*").files) names.push_back(file.name);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// While a copy is under way the folder shows no extra name, and a commit
// leaves exactly the final one: a new name, or a file replaced in place (the
// old one whole until then).
TEST(PartFile, ACopyShowsOnlyUnderItsFinalNameWhenCommitted) {
    pwtest::TempDir dir;
    pw::WriteFileAtomically(dir.file("old.txt"), "old story");
    std::vector<std::string> names{"old.txt"};
    for (const std::string name : {"new.txt", "old.txt"}) {
        pw::TPartFile part;
        ASSERT_TRUE(part.Create(dir.path()));
        ASSERT_TRUE(part.Write("fresh story", 11));
        EXPECT_EQ(FolderNames(dir.path()), names) << name;
        if (name == "old.txt") {
            EXPECT_EQ(pw::ReadFileBytes(dir.file("old.txt")), "old story");
        }
        const struct timespec stamp {1700000000, 0};
        ASSERT_EQ(part.Commit(dir.file(name), &stamp), pw::TPartFile::ECommit::Ok) << name;
        EXPECT_EQ(pw::ReadFileBytes(dir.file(name)), "fresh story") << name;
        struct stat st {};
        ASSERT_EQ(stat(dir.file(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, 1700000000) << name;
        names = {"new.txt", "old.txt"};
    }
    EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"new.txt", "old.txt"}));
    {
        // Destroyed without Commit, it must leave the folder's names as they were.
        pw::TPartFile dropped;
        ASSERT_TRUE(dropped.Create(dir.path()));
        ASSERT_TRUE(dropped.Write("x", 1));
    }
    EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"new.txt", "old.txt"}));
}
