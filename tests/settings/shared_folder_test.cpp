/*
 * Checks where the shared settings folder is placed: under the directory named by ALLUSERSPROFILE,
 * then the product folder, then System and Settings, each path ending in a separator, with the
 * Settings folder created on the way. An empty variable, or one naming a plain file, gives "" for
 * unavailable. With the variable unset, the directory given by the home variable set in the last
 * test stands in. Each ScopedEnv holds its change for its block.
 */
#include "settings/shared_folder.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/temp_dir.h"

TEST(SharedFolder, Names) {
    EXPECT_EQ(ProductFolderName(), "Quoria4");
    EXPECT_EQ(IncludeTrailingChar("", '\\'), "");
    EXPECT_EQ(IncludeTrailingChar("a", '\\'), "a\\");
    EXPECT_EQ(IncludeTrailingChar("a\\", '\\'), "a\\");
}

TEST(SharedFolder, CreatedUnderAllUsersProfile) {
    pwtest::TempDir dir;
    pwtest::ScopedEnv env("ALLUSERSPROFILE", dir.path().c_str());
    EXPECT_EQ(SharedSystemFolder(), dir.path() + "/Quoria4/System/");
    EXPECT_EQ(SharedSettingsFolder(), dir.path() + "/Quoria4/System/Settings/");
    EXPECT_TRUE(pw::DirectoryExists(dir.path() + "/Quoria4/System/Settings"));
}

TEST(SharedFolder, EmptyVariableOrUncreatableFolderIsUnavailable) {
    {
        pwtest::ScopedEnv env("ALLUSERSPROFILE", "");
        EXPECT_EQ(SharedSystemFolder(), "");
        EXPECT_EQ(SharedSettingsFolder(), "");
    }
    pwtest::TempDir dir;
    const std::string file = dir.write("plain-file", "x");
    pwtest::ScopedEnv env("ALLUSERSPROFILE", file.c_str());
    EXPECT_EQ(SharedSettingsFolder(), "");
}

TEST(SharedFolder, WithoutTheVariableTheProgramFolderStandsIn) {
    pwtest::TempDir dir;
    pwtest::ScopedEnv home("PLUMWIRE_HOME", dir.path().c_str());
    pwtest::ScopedEnv env("ALLUSERSPROFILE", nullptr);
    EXPECT_EQ(SharedSettingsFolder(), dir.path() + "/Quoria4/System/Settings/");
}
