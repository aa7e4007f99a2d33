/*
 * Tests the file and memory byte streams. For a file stream, they cover writes, reads, seeks and
 * flushes, and show that writes persist once the stream closes. They also check how the three open
 * modes treat existing and missing files. For a memory stream, they check that it grows when
 * written past its end. Each Seek returns the new absolute position, and each Read or Write
 * returns the byte count it moved.
 */
#include <gtest/gtest.h>

#include "platform/bytestream.h"
#include "platform/files.h"
#include "support/temp_dir.h"

using namespace pw;

TEST(FileStream, ReadWriteSeekAndModes) {
    pwtest::TempDir dir;
    const std::string path = dir.file("data.bin");
    {
        FileStream f(path, FileOpenMode::CreateNew);
        EXPECT_EQ(f.Write("hello world", 11), 11);
        EXPECT_EQ(f.Position(), 11);
        EXPECT_EQ(f.Seek(6, SeekOrigin::Beginning), 6);
        // The write overwrites bytes 6..10 in place, so the size stays 11 rather than growing to
        // 16.
        EXPECT_EQ(f.Write("WORLD", 5), 5);
        // An offset from End is added to the size: 11 - 5 = 6, the start of the overwritten word.
        EXPECT_EQ(f.Seek(-5, SeekOrigin::End), 6);
        char buf[16] = {};
        EXPECT_EQ(f.Read(buf, 16), 5);  // short read at the end
        EXPECT_EQ(std::string(buf, 5), "WORLD");
        // A target before the start is refused with -1 rather than clamped to 0.
        EXPECT_EQ(f.Seek(-1, SeekOrigin::Beginning), -1);
        EXPECT_TRUE(f.Flush());
        EXPECT_EQ(f.Size(), 11);
    }
    // The inner block has closed the first stream, so the file now exists and a second CreateNew
    // must throw.
    EXPECT_THROW(FileStream(path, FileOpenMode::CreateNew), EFileError);  // exists
    EXPECT_THROW(FileStream(dir.file("missing"), FileOpenMode::ReadWrite), EFileError);
    EXPECT_FALSE(FileExists(dir.file("missing")));  // ReadWrite never creates
    FileStream ro(path, FileOpenMode::Read);
    // A write on a read-only stream reports 0 bytes instead of throwing.
    EXPECT_EQ(ro.Write("x", 1), 0);  // read-only: nothing written
    char buf[11];
    // A freshly opened stream starts at position 0. Reading back "hello WORLD" shows that the
    // in-place overwrite reached the disk.
    EXPECT_EQ(ro.Read(buf, 11), 11);
    EXPECT_EQ(std::string(buf, 11), "hello WORLD");
}

TEST(MemoryStream, GrowsOnWritePastTheEnd) {
    MemoryStream m;
    // Seeking past the end of an empty stream is allowed. Nothing is allocated until the write.
    EXPECT_EQ(m.Seek(4, SeekOrigin::Beginning), 4);
    EXPECT_EQ(m.Write("ab", 2), 2);
    // Writing 2 bytes at position 4 extends the size to 4 + 2 = 6. The gap before it is filled
    // with zero bytes, as the next check shows.
    EXPECT_EQ(m.Size(), 6);
    EXPECT_EQ(m.Bytes(), std::string("\0\0\0\0ab", 6));
    m.Seek(0, SeekOrigin::Beginning);
    char buf[10];
    EXPECT_EQ(m.Read(buf, 10), 6);
    // At the end, a read returns 0 rather than failing.
    EXPECT_EQ(m.Read(buf, 10), 0);
}
