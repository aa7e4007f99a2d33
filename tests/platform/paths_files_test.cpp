/*
 * Tests path-string helpers and file-system helpers. ChangeFileExt and the Extract* functions
 * split names into parts, and ProgramFolder follows the PLUMWIRE_HOME variable. ScanFolder lists
 * matching regular files with sizes, UTC write times and names that differ only in case.
 * WriteFileAtomically and AtomicFileWriter replace a file whole or not at all, and the
 * file-creating calls are checked against the process umask.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/bytestream.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "support/temp_dir.h"

using namespace pw;
using pwtest::TempDir;

// Extensions are taken only from the last name part, so the dots in "p.w" and "a.d" are ignored.
// An empty new extension removes only the last extension.
TEST(Paths, NameParts) {
    EXPECT_EQ(ChangeFileExt("/opt/pw/plumwire", ".config"), "/opt/pw/plumwire.config");
    EXPECT_EQ(ChangeFileExt("/opt/p.w/story.txt", ".xml"), "/opt/p.w/story.xml");
    EXPECT_EQ(ChangeFileExt("a.b.c", ""), "a.b");
    // ExtractFileName accepts a backslash as separator as well as a slash.
    EXPECT_EQ(ExtractFileName("C:\\Audio\\clip.wav"), "clip.wav");
    EXPECT_EQ(ExtractFileName("/a/b/c.txt"), "c.txt");
    EXPECT_EQ(ExtractFilePath("/a/b/c.txt"), "/a/b/");
    EXPECT_EQ(ExtractFileExt("/a.d/noext"), "");
    EXPECT_EQ(ExtractFileExt("x.MP2"), ".MP2");
    // JoinPath leaves a single separator between the parts and returns the second part alone when
    // the first is empty.
    EXPECT_EQ(JoinPath("/a/", "/b"), "/a/b");
    EXPECT_EQ(JoinPath("/a", "b"), "/a/b");
    EXPECT_EQ(JoinPath("", "b"), "b");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/a"), "/a/");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/a/"), "/a/");
    // Each backslash becomes a slash, so the leading pair turns into "//".
    EXPECT_EQ(ToLocalSeparators("\\\\server\\feed"), "//server/feed");
}

// While PLUMWIRE_HOME is set, ProgramFolder and the folder part of ExecutablePath both take its
// value with a trailing slash, while the file name stays that of the test binary. With the
// variable cleared, ProgramFolder falls back to RealExecutableFolder.
TEST(Paths, HomeReplacesTheProgramFolder) {
    {
        pwtest::ScopedEnv home("PLUMWIRE_HOME", "/srv/plumwire");
        EXPECT_EQ(ProgramFolder(), "/srv/plumwire/");
        EXPECT_EQ(ExtractFilePath(ExecutablePath()), "/srv/plumwire/");
        EXPECT_EQ(ExtractFileName(ExecutablePath()), "platform_tests");
    }
    pwtest::ScopedEnv none("PLUMWIRE_HOME", nullptr);
    EXPECT_EQ(ProgramFolder(), RealExecutableFolder());
}

// Matching ignores letter case. '*' spans any run of characters, dots included, '?' needs exactly
// one character, and "*.*" also matches a name with no dot; "*abd" against "abcabd" needs the
// matcher to retry after the first partial match.
TEST(Files, MaskMatching) {
    struct Case { const char* name; const char* mask; bool match; };
    const Case cases[] = {{"A.TXT", "*.txt", true},   {"a.txt.bak", "*.txt", false}, {"noext", "*.*", true},
                          {"x.mp2", "*.mp2", true},   {"x.mp3", "*.mp2", false},     {"ab", "a?", true},
                          {"a", "a?", false},         {"story", "story.*", true},    {"", "*", true},
                          {"abcabd", "*abd", true},   {"MiXeD.XmL", "*.xml", true}};
    for (const Case& c : cases) EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.name << " " << c.mask;
}

// Names are refused when empty, "." or "..", or when they hold either separator or a control
// character. Bytes above 127 are accepted. The string_view case checks that an embedded NUL is
// caught rather than ending the name.
TEST(Files, SafeNames) {
    for (const char* ok : {"a.txt", "a..b.txt", "with space", "\xE9t\xE9"}) EXPECT_TRUE(IsSafeFileName(ok)) << ok;
    for (const char* bad : {"", ".", "..", "../x", "a/b", "a\\b", "tab\there", "bell\x07"})
        EXPECT_FALSE(IsSafeFileName(bad)) << bad;
    EXPECT_FALSE(IsSafeFileName(std::string_view("a\0b", 3)));
}

// Only regular files that match the mask are listed, with A.TXT first, so the FIFO and the file in
// the subfolder are left out. a.txt differs from A.TXT only by case, so it goes to duplicates
// instead of files.
TEST(Files, ScanListsRegularFilesWithSizesAndTimes) {
    TempDir dir;
    dir.write("b.txt", "12345");
    dir.write("A.TXT", "1");
    dir.write("a.txt", "22");  // differs from A.TXT only by case: reported, skipped
    dir.write("c.xml", "x");
    dir.write("sub/d.txt", "x");
    ASSERT_EQ(mkfifo(dir.file("fifo.txt").c_str(), 0600), 0);
    ASSERT_TRUE(SetFileTimesUtc(dir.file("b.txt"), EncodeDateTime(2024, 2, 29, 12, 30, 4, 500)));

    const FolderScan scan = ScanFolder(dir.path(), "*.txt");
    ASSERT_TRUE(scan.ok) << scan.error;
    ASSERT_EQ(scan.files.size(), 2u);
    EXPECT_EQ(scan.files[0].name, "A.TXT");
    EXPECT_EQ(scan.files[1].name, "b.txt");
    EXPECT_EQ(scan.files[1].size, 5u);
    EXPECT_EQ(scan.files[1].lastWriteUtc, EncodeDateTime(2024, 2, 29, 12, 30, 4, 500));
    ASSERT_EQ(scan.duplicates.size(), 1u);
    EXPECT_EQ(scan.duplicates[0], "a.txt");

    // A missing folder gives ok false and an error that names it, not an empty list.
    const FolderScan missing = ScanFolder(dir.file("nope"), "*");
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.error.find("nope"), std::string::npos);
}

// A trailing slash is accepted, an existing folder counts as success, and a path that runs through
// a regular file fails.
TEST(Files, ForceDirectoriesCreatesParents) {
    TempDir dir;
    EXPECT_TRUE(ForceDirectories(dir.file("a/b/c/")));
    EXPECT_TRUE(DirectoryExists(dir.file("a/b/c")));
    EXPECT_TRUE(ForceDirectories(dir.file("a/b")));
    dir.write("f", "x");
    EXPECT_FALSE(ForceDirectories(dir.file("f/g")));
}

TEST(Files, AtomicWriteReplacesWholeOrNothing) {
    TempDir dir;
    const std::string path = dir.write("list.csv", "old");
    {
        AtomicFileWriter w(path);
        w.Write("new ");
        // Destroyed without Commit: the old file stays, the temporary is gone.
    }
    EXPECT_EQ(ReadFileBytes(path), "old");
    EXPECT_EQ(ScanFolder(dir.path(), "*").files.size(), 1u);

    // The explicit mode 0600 is applied to the replacement file.
    WriteFileAtomically(path, "new", 0600);
    EXPECT_EQ(ReadFileBytes(path), "new");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A missing folder makes both the atomic write and the read throw EFileError.
    EXPECT_THROW(WriteFileAtomically(dir.file("missing/x"), "y"), EFileError);
    EXPECT_THROW(ReadFileBytes(dir.file("missing/x")), EFileError);
}

// For three umasks, files created by the atomic write, FileStream and CreateUniqueFile get 0666
// narrowed by the mask, and the explicit 0600 is narrowed as well.
TEST(Files, CreatedFilesHonourTheUmask) {
    TempDir dir;
    for (const mode_t mask : {mode_t{027}, mode_t{002}, mode_t{077}}) {
        const mode_t old = umask(mask);
        WriteFileAtomically(dir.file("whole.txt"), "x");
        { FileStream stream(dir.file("stream.bin"), FileOpenMode::CreateNew); }
        std::string unique;
        const int fd = CreateUniqueFile(dir.file("u-"), ".part", kCreateFileMode, unique);
        if (fd >= 0) close(fd);
        // An explicit mode is narrowed by the umask, never widened.
        WriteFileAtomically(dir.file("settings.config"), "x", 0600);
        // The umask is restored before the first assertion, so a failure cannot leave it changed
        // for later tests.
        umask(old);
        ASSERT_GE(fd, 0);
        const struct {
            std::string path;
            mode_t expected;
        } cases[] = {{dir.file("whole.txt"), 0666 & ~mask},
                     {dir.file("stream.bin"), 0666 & ~mask},
                     {unique, 0666 & ~mask},
                     {dir.file("settings.config"), 0600 & ~mask}};
        for (const auto& c : cases) {
            struct stat st {};
            ASSERT_EQ(stat(c.path.c_str(), &st), 0) << c.path;
            EXPECT_EQ(st.st_mode & 0777, c.expected) << c.path << " umask " << std::oct << mask;
        }
        // The stream file and the unique file are deleted so the next round creates new ones under
        // the new mask.
        DeleteFile(dir.file("stream.bin"));
        DeleteFile(unique);
    }
}
