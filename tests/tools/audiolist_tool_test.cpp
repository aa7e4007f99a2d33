/*
 * Runs the audiolist command-line tool through popen, with its error output merged into its
 * standard output, and checks its exit status, the bytes of the list it writes and its listing.
 * The tests expect status 0 on success. They expect 1 for missing, bad or unknown arguments, and 2
 * for a list that already exists without --force, is missing, or has no valid header.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

#include "audio/audio_list_file.h"
#include "platform/files.h"
#include "platform/little_endian.h"
#include "support/temp_dir.h"

namespace {

struct Result {
    // Stays -1 when popen fails or the tool does not exit normally.
    int status = -1;
    std::string out;
};

// The tool lands inside its own build folder: <tools>/audiolist/audiolist.
std::string Tool() {
    // Without the override the path built in as AUDIOLIST_TOOL is used.
    if (std::getenv("PLUMWIRE_TOOLS_DIR") == nullptr) return AUDIOLIST_TOOL;
    const std::string path = pwtest::ToolPath("audiolist");
    return pw::DirectoryExists(path) ? path + "/audiolist" : path;
}

Result RunTool(const std::string& args) {
    Result r;
    // The command goes through the shell, so callers wrap paths in single quotes; 2>&1 lets error
    // messages reach out.
    if (FILE* p = popen((Tool() + " " + args + " 2>&1").c_str(), "r")) {
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
        const int status = pclose(p);
        // pclose returns a wait status, decoded with WIFEXITED and WEXITSTATUS.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return r;
}

}  // namespace

TEST(AudioListTool, CreatesAnEmptyListWithTheGivenLimits) {
    pwtest::TempDir dir;
    const std::string list = dir.file("List.nal");
    Result r =
        RunTool("create '" + list +
                "' --capacity 300 --max-total 5000000 --max-clip 100000 --folder '.\\Clips'");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string b = pw::ReadFileBytes(list);
    // The header holds the magic at 0, capacity as int32 at 4, the two limits as doubles at 8 and
    // 16, and at 24 the folder as a length byte 7 followed by the 7 characters of ".\Clips"; the
    // entry count at 284 is 0.
    ASSERT_GE(b.size(), 380u);
    EXPECT_EQ(pw::GetU32(b.data()), audiolist::kMagic);
    EXPECT_EQ(pw::GetI32(b.data() + 4), 300);
    EXPECT_EQ(pw::GetF64(b.data() + 8), 5000000.0);
    EXPECT_EQ(pw::GetF64(b.data() + 16), 100000.0);
    EXPECT_EQ(b.substr(24, 8), std::string("\x07.\\Clips"));
    EXPECT_EQ(pw::GetI32(b.data() + 284), 0);

    r = RunTool("create '" + list + "' --capacity 3 --max-total 1 --max-clip 1");
    // A second create with other limits must fail and leave every byte unchanged.
    EXPECT_EQ(r.status, 2) << "an existing list is kept without --force";
    EXPECT_EQ(pw::ReadFileBytes(list), b);
    for (const char* bad :
         {"--capacity 0 --max-total 1 --max-clip 1", "--capacity 65537 --max-total 1 --max-clip 1",
          "--capacity 2 --max-total -1 --max-clip 1", "--capacity 2 --max-total 1",
          "--capacity x --max-total 1 --max-clip 1"}) {
        // Zero capacity, 65537, a negative total, a missing --max-clip and a non-numeric capacity
        // are each refused, and no file is left behind.
        EXPECT_EQ(RunTool("create '" + dir.file("bad.nal") + "' " + bad).status, 1) << bad;
        EXPECT_FALSE(pw::FileExists(dir.file("bad.nal"))) << bad;
    }
}

TEST(AudioListTool, FilesAndListsClips) {
    pwtest::TempDir dir;
    // The tool runs as a child of popen and so inherits this setting.
    pwtest::ScopedEnv env("ALLUSERSPROFILE", dir.path().c_str());
    const std::string list = dir.file("List.nal");
    ASSERT_TRUE(pw::ForceDirectories(dir.file("Clips")));
    ASSERT_EQ(RunTool("create '" + list +
                      "' --capacity 4 --max-total 1e8 --max-clip 1e7 --folder '.\\Clips'")
                  .status,
              0);
    Result r =
        RunTool("file '" + list + "' '" + pwtest::TestDataPath("audio/tone440_44k_mono.mp2") +
                "' --convert 22050 1 --name 'X12AB Fire'");
    // The test expects the clip in Clips under the list's folder as ZOD00000001.wav, with a .plt
    // file beside it, listed at 22050 Hz, 1 channel and flags 0000.
    ASSERT_EQ(r.status, 0) << r.out;
    r = RunTool("list '" + list + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Entries: 1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Id\tName\tLengthMs\tRate\tChannels\tFlags\tSize\tFile\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("1\tX12AB Fire\t"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\t22050\t1\t0000\t"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\tZOD00000001.wav\n"), std::string::npos) << r.out;
    EXPECT_TRUE(pw::FileExists(dir.file("Clips/ZOD00000001.wav")));
    EXPECT_TRUE(pw::FileExists(dir.file("Clips/ZOD00000001.plt")));
}

TEST(AudioListTool, RefusesWhatIsNotAList) {
    pwtest::TempDir dir;
    const std::string notList = dir.write("x.nal", std::string(1000, 'x'));
    Result r = RunTool("list '" + notList + "'");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("The media list is does not have a valid header!"), std::string::npos)
        << r.out;
    EXPECT_EQ(RunTool("list '" + dir.file("missing.nal") + "'").status, 2);
    // No arguments and an unknown command both exit with 1.
    EXPECT_EQ(RunTool("").status, 1);
    EXPECT_EQ(RunTool("frobnicate x").status, 1);
}
