/*
 * Checks the on-disk audio list layout byte by byte, and the conversion between
 * TAudioClipTransferObject and its fixed-size records. It also covers clip ids, file names and
 * audio folder resolution, and the refusal of lists whose header or tables do not fit the file.
 * Lists are built with MakeList and changed through OpenList's updater. They are then read back as
 * raw bytes with the little-endian helpers below, or through TAudioListStream and
 * TAudioListStreamReader. Patch overwrites chosen bytes at an offset, so each refusal case differs
 * from a good list in a single field. The TAudioListStreamCache tests check how its record window
 * moves and what it returns outside the file.
 */
#include "audio/audio_list_file.h"

#include <gtest/gtest.h>

#include <cmath>

#include "audio/audio_list_stream.h"
#include "audio/audio_list_updater.h"
#include "audio_list_fixture.h"

using namespace audiolist;
using namespace audiotest;

namespace {

// Little-endian readers at a byte offset into a whole-file image.
std::uint32_t U32At(const std::string& b, size_t off) { return pw::GetU32(b.data() + off); }
std::int32_t I32At(const std::string& b, size_t off) { return pw::GetI32(b.data() + off); }
double F64At(const std::string& b, size_t off) { return pw::GetF64(b.data() + off); }

}  // namespace

// With capacity 10, the order table at 380 holds 10 × 2 bytes, putting the id table at 400. Ten
// 4-byte ids put the clip table at 440. Ten 64-byte clip records put the info table at 1080. Ten
// 64-byte info records put the description table at 1720. Ten 256-byte descriptions run to the end
// of the file.
TEST(AudioListFile, NewListHeaderFieldsSitAtTheirOffsets) {
    pwtest::TempDir dir;
    const std::string path = MakeList(dir, 10, 5000000, 1000000, ".\\Clips");
    const std::string b = pw::ReadFileBytes(path);
    // The first four bytes must equal the list's magic exactly.
    EXPECT_EQ(b.substr(0, 4), std::string("\x11\x04\x55\x0A", 4));
    EXPECT_EQ(I32At(b, 4), 10);
    EXPECT_EQ(F64At(b, 8), 5000000.0);
    EXPECT_EQ(F64At(b, 16), 1000000.0);
    // Length byte of the folder string; ".\\Clips" is 7 bytes, and its characters follow from
    // offset 25.
    EXPECT_EQ(b[24], 7);
    EXPECT_EQ(b.substr(25, 7), ".\\Clips");
    // A new list has ChangeCount and EntryCount at 0.
    EXPECT_EQ(I32At(b, 280), 0);
    EXPECT_EQ(I32At(b, 284), 0);
    EXPECT_EQ(U32At(b, 296), 380u);
    EXPECT_EQ(U32At(b, 300), 400u);
    EXPECT_EQ(U32At(b, 304), 440u);
    EXPECT_EQ(U32At(b, 308), 1080u);
    EXPECT_EQ(U32At(b, 312), 1720u);
    EXPECT_EQ(b.size(), 1720u + 2560u);
}

TEST(AudioListFile, AddedEntryRecordsSitAtTheirOffsets) {
    pwtest::TempDir dir;
    const std::string path = MakeList(dir, 4, 1e9, 1e8);
    TAudioClipTransferObject clip = NewClip("X12AB Fire at mill", 12345.75, kFlagRecording);
    clip.LengthMs = 777;
    clip.FiledDate = 46000.5;
    {
        OpenList list(path);
        ASSERT_EQ(list.rc, 0);
        ASSERT_EQ(list.updater.Add(clip, false, false), 0);
    }
    // The first add into an empty list takes slot 0 with counter 1.
    EXPECT_EQ(clip.Id, MakeClipId(0, 1));
    // Add writes the stored size back into the object, truncated to whole bytes: 12345.75 becomes
    // 12345.
    EXPECT_EQ(clip.Size, 12345.0);  // whole bytes
    const std::string b = pw::ReadFileBytes(path);
    const TAudioListHeader h = HeaderOf(b);
    EXPECT_EQ(I32At(b, 280), 1);        // ChangeCount
    EXPECT_EQ(I32At(b, 284), 1);        // EntryCount
    EXPECT_EQ(F64At(b, 288), 12345.0);  // TotalSize
    // The order table's first entry names slot 0, and that slot's id record holds counter 1.
    EXPECT_EQ(pw::GetU16(b.data() + h.OrderTableOffset()), 0);
    EXPECT_EQ(U32At(b, h.IdTableOffset()), 1u);
    const size_t c = h.ClipTableOffset();
    EXPECT_EQ(I32At(b, c + 0), 777);
    EXPECT_EQ(I32At(b, c + 4), 22050);
    EXPECT_EQ(pw::GetU16(b.data() + c + 8), 1);
    EXPECT_EQ(pw::GetU16(b.data() + c + 10), kFlagRecording);
    // The name is stored as a length byte (18) followed by its characters, starting at offset 13.
    EXPECT_EQ(static_cast<unsigned char>(b[c + 12]), 18);
    EXPECT_EQ(b.substr(c + 13, 18), "X12AB Fire at mill");
    // Another length-prefixed field, holding 4, with zero bytes after it.
    EXPECT_EQ(static_cast<unsigned char>(b[c + 58]), 4);
    EXPECT_EQ(b.substr(c + 59, 5), std::string(5, '\0'));
    const size_t i = h.InfoTableOffset();
    EXPECT_EQ(F64At(b, i + 0), 12345.0);
    EXPECT_EQ(F64At(b, i + 8), 46000.5);
    EXPECT_EQ(F64At(b, i + 16), 0.0);
    EXPECT_EQ(b[i + 24], 0);
    EXPECT_EQ(b[i + 40], 4);
    EXPECT_EQ(b.substr(i + 41, 4), "desk");
    EXPECT_EQ(I32At(b, i + 56), 0);
    const size_t d = h.DescriptionTableOffset();
    // The description is the name plus an extension: 18 + 4 = 22 bytes.
    EXPECT_EQ(static_cast<unsigned char>(b[d]), 22);
    EXPECT_EQ(b.substr(d + 1, 22), "X12AB Fire at mill.mp2");
}

// Strings longer than their fields are cut to capacity on the way through the records: 45 for the
// name, 15 for the user name and the extra text, and 255 for the description. A null record resets
// the fields, and FormatCode returns to 2.
TEST(AudioListFile, TransferObjectCutsStringsAndResets) {
    TAudioClipTransferObject c;
    EXPECT_EQ(c.FormatCode, 2);
    c.Name = std::string(60, 'n');
    c.UserName = std::string(20, 'u');
    c.ExtraText = std::string(16, 'e');
    c.Description = std::string(300, 'd');
    TAudioClipTransferObject back;
    back.FromClipRecord(c.ToClipRecord());
    back.FromInfoRecord(c.ToInfoRecord());
    back.FromDescriptionRecord(c.ToDescriptionRecord());
    EXPECT_EQ(back.Name, std::string(45, 'n'));
    EXPECT_EQ(back.UserName, std::string(15, 'u'));
    EXPECT_EQ(back.ExtraText, std::string(15, 'e'));
    EXPECT_EQ(back.Description, std::string(255, 'd'));
    back.FromClipRecord(nullptr);
    back.FromInfoRecord(nullptr);
    EXPECT_EQ(back.Name, "");
    EXPECT_EQ(back.FormatCode, 2);
    EXPECT_EQ(back.UserName, "");
}

TEST(AudioListFile, DamagedLengthByteNeverReadsPastItsField) {
    unsigned char rec[kClipRecordSize] = {};
    rec[kClipName] = 200;  // capacity is 45
    std::fill(rec + kClipName + 1, rec + kClipRecordSize, 'x');
    TAudioClipTransferObject c;
    c.FromClipRecord(rec);
    // The length byte is capped at the 45-byte field, not taken as 200.
    EXPECT_EQ(c.Name.size(), 45u);
}

// Codes 1 and 2 share ".raw", and 7 and 17 share ".mp2". Code 0, codes from 21 up and negative
// codes give an empty extension.
TEST(AudioListFile, FormatCodeExtensions) {
    const std::pair<int, const char*> cases[] = {
        {0, ""},      {1, ".raw"},  {2, ".raw"},  {3, ".wav"},  {4, ".wav"},  {5, ".comp.wav"},
        {6, ".mp"},   {7, ".mp2"},  {8, ".mp3"},  {9, ".mp4"},  {10, ".ra"},  {11, ".rm"},
        {12, ".wmv"}, {13, ".plt"}, {14, ".apf"}, {15, ".afs"}, {16, ".mp1"}, {17, ".mp2"},
        {18, ".mp4"}, {19, ".bmp"}, {20, ".jpg"}, {21, ""},     {255, ""},    {-1, ""}};
    for (const auto& [code, ext] : cases) EXPECT_EQ(FormatCodeExtension(code), ext) << code;
}

// An id is the slot shifted left 16 bits, or-ed with the counter's low 16 bits: 3 × 65536 + 42 =
// 196650. The base name is "ZOD" followed by the slot and the counter as four hex digits each.
// Slot 40000 (0x9C40) shifted past bit 31 gives a negative id, yet SlotOfClipId still recovers
// 40000.
TEST(AudioListFile, ClipIdsAndBaseNames) {
    EXPECT_EQ(MakeClipId(3, 42), 196650);
    EXPECT_EQ(ClipBaseName(196650), "ZOD0003002A");
    EXPECT_EQ(MakeClipId(3, 65536 + 42), 196650);    // only the low 16 bits of the counter
    const std::int32_t high = MakeClipId(40000, 7);  // slots above 32767 give negative ids
    EXPECT_LT(high, 0);
    EXPECT_EQ(SlotOfClipId(high), 40000u);
    EXPECT_EQ(ClipBaseName(high), "ZOD9C400007");
}

TEST(AudioListFile, AudioFolderResolution) {
    // Each map entry is a Windows prefix and a local path, with entries separated by ";". The
    // cases show that matching ignores case, that relative folders resolve against the list's
    // directory, that ".." climbs one level and that a trailing "/" is always added.
    SetWindowsPathMap("E:\\Clips=/mnt/clips;\\\\server\\audio=/srv/audio");
    const struct {
        const char* list;
        const char* folder;
        const char* expected;
    } cases[] = {
        {"/data/Audio/List.nal", "", "/data/Audio/"},
        {"/data/Audio/List.nal", ".\\Clips", "/data/Audio/Clips/"},
        {"/data/Audio/List.nal", ".", "/data/Audio/"},
        {"/data/Audio/List.nal", "..\\Clips\\", "/data/Clips/"},
        {"/data/Audio/List.nal", "E:\\Clips", "/mnt/clips/"},
        {"/data/Audio/List.nal", "e:\\clips\\News", "/mnt/clips/News/"},
        {"/data/Audio/List.nal", "\\\\SERVER\\Audio\\x", "/srv/audio/x/"},
        {"/data/Audio/List.nal", "/var/clips", "/var/clips/"},
        {"/data/Audio/List.nal", "E:\\ClipsOld",
         "E:/ClipsOld/"},  // not a folder boundary: unmapped
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolveAudioFolder(c.list, c.folder), c.expected) << c.folder;
    // Clears the map so later tests see no mapping.
    SetWindowsPathMap("");
}

// A list whose header or order table would make a reader go past the file or
// its buffers is refused before anything is read through it.
TEST(AudioListFile, InconsistentListsAreRefused) {
    struct Case {
        const char* what;
        std::int64_t offset;
        std::string bytes;
        int expected;
    };
    // Each case patches one field of a fresh 8-slot list. "Entry count above capacity" uses 9 for
    // that reason.
    const Case cases[] = {
        {"wrong magic", 0, U32(0x0A550412), -9},
        {"capacity 0", 4, U32(0), -9},
        {"capacity above 65536", 4, U32(65537), -9},
        {"negative entry count", 284, U32(0xFFFFFFFF), -9},
        {"entry count above capacity", 284, U32(9), -9},
        {"description table outside the file", 312, U32(1720 + 100), -9},
        {"order table inside the header", 296, U32(100), -9},
        {"id table overlapping the clip table", 300, U32(440), -9},
        {"huge table offset", 304, U32(0xFFFFFFF0), -9},
        {"total size not a number", 288, F64(std::nan("")), -9},
        {"infinite size limit", 8, F64(HUGE_VAL), -9},
    };
    for (const Case& c : cases) {
        pwtest::TempDir dir;
        const std::string path = MakeList(dir, 8);
        Patch(path, c.offset, c.bytes);
        pw::FileStream fs(path, pw::FileOpenMode::Read);
        TAudioListStream list;
        // A refused list returns -9, stays closed and records a non-empty reason.
        EXPECT_EQ(list.Open(&fs, 1), c.expected) << c.what;
        EXPECT_FALSE(list.IsOpen()) << c.what;
        EXPECT_FALSE(list.InvalidReason().empty()) << c.what;
    }
}

// EntryCount is set to 2 and the first two order entries are patched. One table names slot 1
// twice, the other names slot 8, outside slots 0 to 7. The reader refuses both with -1 and shows
// no entries.
TEST(AudioListFile, OrderTableNamingASlotTwiceOrBeyondCapacityIsRefused) {
    const std::pair<std::string, const char*> tables[] = {
        {std::string("\x01\x00\x01\x00", 4), "twice"},
        {std::string("\x01\x00\x08\x00", 4), "beyond capacity"},
    };
    for (const auto& [order, what] : tables) {
        pwtest::TempDir dir;
        const std::string path = MakeList(dir, 8);
        Patch(path, 284, U32(2));
        Patch(path, 380, order);
        pw::FileStream fs(path, pw::FileOpenMode::Read);
        TAudioListStreamReader reader;
        EXPECT_EQ(reader.Open(&fs, 100), -1) << what;
        EXPECT_EQ(reader.Count(), 0) << what;
    }
}

TEST(AudioListFile, ShortFilesAreRefused) {
    pwtest::TempDir dir;
    const std::string path = MakeList(dir, 8);
    const std::string full = pw::ReadFileBytes(path);
    // Cuts inside the header, at 379 and 380 bytes, and one byte short of the full size must all
    // be refused with -9.
    for (size_t size : {size_t{0}, size_t{100}, size_t{379}, size_t{380}, full.size() - 1}) {
        const std::string cut = dir.write("cut.nal", full.substr(0, size));
        pw::FileStream fs(cut, pw::FileOpenMode::Read);
        TAudioListStream list;
        EXPECT_EQ(list.Open(&fs, 1), -9) << size;
    }
    TAudioListStream list;
    // A null stream is refused with -1 rather than -9.
    EXPECT_EQ(list.Open(nullptr, 1), -1);
}

TEST(AudioListFile, ReaderSelectsAndNamesEntries) {
    pwtest::TempDir dir;
    const std::string path = MakeList(dir, 8, 1e9, 1e8, ".\\Clips");
    {
        pw::FileStream fs(path, pw::FileOpenMode::Read);
        TAudioListStreamReader reader;
        ASSERT_EQ(reader.Open(&fs, 100), 0);
        EXPECT_EQ(reader.Count(), 0);
        // On an empty list, Select(0) is past the count and gives -16, while a negative index
        // gives -11. With nothing selected, Id is 0 and FileName is empty.
        EXPECT_EQ(reader.Select(0), -16);
        EXPECT_EQ(reader.Select(-1), -11);
        EXPECT_EQ(reader.Id(), 0);
        EXPECT_EQ(reader.FileName(path), "");
    }
    std::int32_t ids[3];
    {
        OpenList list(path);
        for (int i = 0; i < 3; ++i) {
            TAudioClipTransferObject c = NewClip("clip" + std::to_string(i), 1000);
            c.LengthMs = 100 * (i + 1);
            ASSERT_EQ(list.updater.Add(c, false, true), 0);
            ids[i] = c.Id;
        }
        // Deleting clip0 frees slot 0. The next add reuses it, and the counter goes on to 3
        // instead of restarting.
        ASSERT_EQ(list.updater.Delete(ids[0]), 0);
        TAudioClipTransferObject c = NewClip("clip3", 1000);
        ASSERT_EQ(list.updater.Add(c, false, true), 0);  // reuses slot 0
        EXPECT_EQ(c.Id, MakeClipId(0, 3));
    }
    pw::FileStream fs(path, pw::FileOpenMode::Read);
    TAudioListStreamReader reader;
    ASSERT_EQ(reader.Open(&fs, 100), 0);
    // Deleted clip0 no longer appears, so position 0 is clip1 and the reused slot's clip3 is
    // newest at position 2.
    ASSERT_EQ(reader.Count(), 3);
    ASSERT_EQ(reader.Select(0), 0);
    EXPECT_EQ(reader.Name(), "clip1");
    EXPECT_EQ(reader.LengthMs(), 200);
    EXPECT_EQ(reader.Id(), ids[1]);
    ASSERT_EQ(reader.Select(2), 0);
    EXPECT_EQ(reader.Name(), "clip3");
    EXPECT_EQ(reader.FormatCode(), 4);
    // The file name is the list's folder plus "Clips", the base name for slot 0, counter 3, and
    // the ".wav" extension of format code 4.
    EXPECT_EQ(reader.FileName(path), dir.path() + "/Clips/ZOD00000003.wav");
}

// A window of 100 over 500 records. Asking for 490 clamps the window to end at 500, so it starts
// at 400. Going back to 10 would place the window's start below 0, so it clamps to 0. Going
// forward to 150 starts the window 25 slots earlier, at 125.
TEST(AudioListFile, CacheWindowsFollowTheDirectionOfTravel) {
    pwtest::TempDir dir;
    const std::string path = MakeList(dir, 500);
    pw::FileStream fs(path, pw::FileOpenMode::Read);
    const TAudioListHeader h = HeaderOf(pw::ReadFileBytes(path));
    TAudioListStreamCache cache(&fs, h.ClipTableOffset(), 500, kClipRecordSize, 100);
    ASSERT_NE(cache.Get(490), nullptr);
    EXPECT_EQ(cache.WindowFirst(), 400);
    EXPECT_EQ(cache.WindowCount(), 100);
    ASSERT_NE(cache.Get(10), nullptr);  // backwards: the slot lands near the window's end
    EXPECT_EQ(cache.WindowFirst(), 0);
    ASSERT_NE(cache.Get(150), nullptr);  // forwards: near its start
    EXPECT_EQ(cache.WindowFirst(), 125);
    // Slots outside 0 to 499 give null, and a Put there returns -10.
    EXPECT_EQ(cache.Get(500), nullptr);
    EXPECT_EQ(cache.Get(-1), nullptr);
    unsigned char rec[kClipRecordSize] = {};
    EXPECT_EQ(cache.Put(500, rec), -10);
}

TEST(AudioListFile, CacheLoadPastTheEndOfTheFileGivesNothing) {
    pwtest::TempDir dir;
    const std::string path = dir.write("tiny.bin", std::string(64, 'x'));
    pw::FileStream fs(path, pw::FileOpenMode::Read);
    TAudioListStreamCache cache(&fs, 0, 10, kClipRecordSize, 4);
    // The 64-byte file holds exactly one 64-byte record. A four-record window needs 256 bytes and
    // fails, while a one-record window reads slot 0 but not slot 1.
    EXPECT_EQ(cache.Get(0), nullptr);  // window 0..3 would need 256 bytes
    TAudioListStreamCache one(&fs, 0, 10, kClipRecordSize, 1);
    EXPECT_NE(one.Get(0), nullptr);
    EXPECT_EQ(one.Get(1), nullptr);
}

TEST(AudioListFile, OpeningAMissingFileRaisesTheFileError) {
    pwtest::TempDir dir;
    // Opening a missing file for ReadWrite raises EFileError instead of creating the file.
    EXPECT_THROW(pw::FileStream(dir.file("none.nal"), pw::FileOpenMode::ReadWrite), pw::EFileError);
}
