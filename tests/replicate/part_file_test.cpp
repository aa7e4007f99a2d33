#include "replicate/part_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

TEST(PartFile, ACachedFileHasTheUmasksMode) {
    pwtest::TempDir dir;
    for (const mode_t mask : {mode_t{027}, mode_t{077}}) {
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
