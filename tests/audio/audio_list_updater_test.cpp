/*
 * Tests TAudioListUpdater against real list files in temporary folders. The tests cover adding,
 * finishing, cancelling, deleting and renaming entries, size and capacity limits, making room,
 * keeping bytes the updater does not own, failed writes and the range lock shared with other
 * handles and processes. Each test builds a list with MakeList and opens it through OpenList or
 * its own stream. Results are checked by rereading the file with StateOf and Entry rather than by
 * asking the updater. Return codes are compared as bare negative numbers, so each expectation pins
 * one failure path.
 */
#include "audio/audio_list_updater.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "audio/audio_list_stream.h"
#include "audio_list_fixture.h"
#include "platform/datetime.h"
#include "platform/range_lock.h"

using namespace audiolist;
using namespace audiotest;

namespace {

// Snapshot of a list file taken straight from its bytes: the header plus the order table, one slot
// number per listed position.
struct ListState {
    TAudioListHeader header;
    std::vector<std::uint16_t> order;
};

// Reads the whole file, copies the header out of it and collects EntryCount two-byte order entries
// starting at the header's order-table offset.
ListState StateOf(const std::string& path) {
    const std::string b = pw::ReadFileBytes(path);
    ListState s;
    s.header = HeaderOf(b);
    for (int i = 0; i < s.header.EntryCount(); ++i) {
        s.order.push_back(pw::GetU16(b.data() + s.header.OrderTableOffset() + 2 * i));
    }
    return s;
}

// Reads the entry listed at a position through the stream reader. It returns a default-constructed
// object when opening or selecting fails, so a missing entry shows up as empty fields, not as an
// error.
TAudioClipTransferObject Entry(const std::string& path, std::int32_t position) {
    pw::FileStream fs(path, pw::FileOpenMode::Read);
    TAudioListStreamReader reader;
    TAudioClipTransferObject c;
    if (reader.Open(&fs, 100) == 0 && reader.Select(position) == 0) reader.Fetch(c);
    return c;
}

}  // namespace

TEST(AudioListUpdater, AddFinishCancelAndDelete) {
    pwtest::TempDir dir;
    // Capacity 4, total limit 10000, clip limit 5000, so the zero-size recording below reserves
    // exactly 5000.
    const std::string path = MakeList(dir, 4, 10000, 5000);
    OpenList list(path);
    ASSERT_EQ(list.rc, 0);
    TAudioListUpdater& u = list.updater;

    TAudioClipTransferObject a = NewClip("a", 0, kFlagRecording);  // size 0 reserves MaxClipSize
    ASSERT_EQ(u.Add(a, false, true), 0);
    EXPECT_EQ(a.Size, 5000);
    EXPECT_GT(a.FiledDate, 40000);
    EXPECT_EQ(StateOf(path).header.TotalSize(), 5000);

    // Deleting an entry that still carries the recording flag is refused with -20.
    EXPECT_EQ(u.Delete(a.Id), -20);  // still recording
    // The finished size 3000.9 is stored as 3000, the total drops from the reserved 5000 to 3000
    // and the recording flag is cleared.
    ASSERT_EQ(u.FinishRecording(a.Id, 1234, 3000.9), 0);
    ListState s = StateOf(path);
    EXPECT_EQ(s.header.TotalSize(), 3000);
    EXPECT_EQ(s.header.ChangeCount(), 1);  // finishing is no add or delete
    TAudioClipTransferObject e = Entry(path, 0);
    EXPECT_EQ(e.LengthMs, 1234);
    EXPECT_EQ(e.Size, 3000);
    EXPECT_EQ(e.Flags, 0);
    // Once the entry is no longer recording, both finishing and cancelling answer -19.
    EXPECT_EQ(u.FinishRecording(a.Id, 1, 1), -19);
    EXPECT_EQ(u.CancelRecording(a.Id), -19);

    TAudioClipTransferObject b = NewClip("b", 2000, kFlagRecording);
    ASSERT_EQ(u.Add(b, false, true), 0);
    EXPECT_EQ(SlotOfClipId(b.Id), 1u);
    ASSERT_EQ(u.CancelRecording(b.Id), 0);
    s = StateOf(path);
    EXPECT_EQ(s.header.EntryCount(), 1);
    EXPECT_EQ(s.header.TotalSize(), 3000);
    // Change count trace: adding a gives 1, finishing leaves it, adding b gives 2 and cancelling b
    // gives 3, because a cancel removes the entry.
    EXPECT_EQ(s.header.ChangeCount(), 3);

    ASSERT_EQ(u.Delete(a.Id), 0);
    EXPECT_EQ(u.Delete(a.Id), -4);  // the id went stale
    s = StateOf(path);
    EXPECT_EQ(s.header.EntryCount(), 0);
    EXPECT_EQ(s.header.TotalSize(), 0);
    EXPECT_EQ(s.header.ChangeCount(), 4);
    // The slot is free and its id stale; reusing it gives an id 2 higher.
    TAudioClipTransferObject c = NewClip("c", 100);
    ASSERT_EQ(u.Add(c, false, true), 0);
    EXPECT_EQ(c.Id, a.Id + 2);
    // The old id now names a slot holding c, whose id differs, and this is answered with -1 rather
    // than the -4 seen for a free slot.
    EXPECT_EQ(u.FinishRecording(a.Id, 1, 1), -1);
}

TEST(AudioListUpdater, SizeLimitsAndCapacity) {
    pwtest::TempDir dir;
    const std::string path = MakeList(dir, 2, 1000, 600);
    OpenList list(path);
    TAudioListUpdater& u = list.updater;
    TAudioClipTransferObject big = NewClip("big", 601);
    // 601 exceeds the clip limit of 600 and gives -12, while a negative size gives -11.
    EXPECT_EQ(u.Add(big, false, true), -12);
    TAudioClipTransferObject neg = NewClip("neg", -5);
    EXPECT_EQ(u.Add(neg, false, true), -11);
    TAudioClipTransferObject a = NewClip("a", 600), b = NewClip("b", 400), c = NewClip("c", 1);
    ASSERT_EQ(u.Add(a, false, true), 0);
    TAudioClipTransferObject over = NewClip("over", 401);
    // 600 already used plus 401 is 1001, over the total limit of 1000, so -13.
    EXPECT_EQ(u.Add(over, false, true), -13);
    ASSERT_EQ(u.Add(b, false, true), 0);  // exactly MaxTotalSize
    // Both slots are taken and the total is reached, and -13 is expected, so the size limit is
    // reported here rather than the capacity.
    EXPECT_EQ(u.Add(c, false, true), -13);
    EXPECT_EQ(StateOf(path).header.EntryCount(), 2);
}

TEST(AudioListUpdater, FullListMakesRoomFromTheOldestDeletableEntry) {
    pwtest::TempDir dir;
    const std::string path = MakeList(dir, 3, 1e6, 1e5);
    OpenList list(path);
    TAudioListUpdater& u = list.updater;
    TAudioClipTransferObject held = NewClip("held", 10, kFlagHold);
    held.HoldUntil = pw::Now() + 1;  // until tomorrow
    TAudioClipTransferObject recording = NewClip("recording", 10, kFlagRecording);
    TAudioClipTransferObject old = NewClip("old", 10);
    ASSERT_EQ(u.Add(held, false, true), 0);
    ASSERT_EQ(u.Add(recording, false, true), 0);
    ASSERT_EQ(u.Add(old, false, true), 0);
    const std::string oldFile = dir.write(ClipBaseName(old.Id) + ".wav", "x");
    const std::string oldPlot = dir.write(ClipBaseName(old.Id) + ".plt", "x");
    const std::string other = dir.write(ClipBaseName(held.Id) + ".wav", "x");

    TAudioClipTransferObject next = NewClip("next", 10);
    // Without permission to make room, a full list answers -14, and deleting a held entry directly
    // answers -18.
    EXPECT_EQ(u.Add(next, false, true), -14);
    EXPECT_EQ(u.Delete(held.Id), -18);
    // With permission to make room, only "old" is neither held nor recording, so it is deleted and
    // "next" takes its place at the end of the order.
    ASSERT_EQ(u.Add(next, true, true), 0);
    const ListState s = StateOf(path);
    ASSERT_EQ(s.header.EntryCount(), 3);
    EXPECT_EQ(Entry(path, 0).Name, "held");
    EXPECT_EQ(Entry(path, 1).Name, "recording");
    EXPECT_EQ(Entry(path, 2).Name, "next");
    // Deleting to make room also removes that entry's .wav and .plt files, but no file of another
    // entry.
    EXPECT_FALSE(pw::FileExists(oldFile));
    EXPECT_FALSE(pw::FileExists(oldPlot));
    EXPECT_TRUE(pw::FileExists(other));
    EXPECT_EQ(s.header.TotalSize(), 30);

    // Now only held and recording entries stand in the way: nothing is deleted.
    TAudioClipTransferObject n2 = NewClip("n2", 10, kFlagHold), n3 = NewClip("n3", 10);
    n2.HoldUntil = pw::Now() + 1;
    ASSERT_EQ(u.Delete(next.Id), 0);
    ASSERT_EQ(u.Add(n2, true, true), 0);
    // After n2 fills the freed slot, every entry is held or recording, so making room finds
    // nothing to delete and the list stays at 3.
    EXPECT_EQ(u.Add(n3, true, true), -14);
    EXPECT_EQ(StateOf(path).header.EntryCount(), 3);
}

TEST(AudioListUpdater, MakeRoomDeletesNothingWhenTheDeletableSizeCannotSuffice) {
    pwtest::TempDir dir;
    const std::string path = MakeList(dir, 10, 100, 100);
    OpenList list(path);
    TAudioListUpdater& u = list.updater;
    TAudioClipTransferObject a = NewClip("a", 30), r = NewClip("r", 60, kFlagRecording);
    ASSERT_EQ(u.Add(a, false, true), 0);
    ASSERT_EQ(u.Add(r, false, true), 0);
    TAudioClipTransferObject big = NewClip("big", 80);  // 90 used, only 30 deletable
    // 30 plus 60 are used; even after deleting "a" only 60 would be used, and 60 plus 80 is 140,
    // over 100, so nothing is deleted.
    EXPECT_EQ(u.Add(big, true, true), -13);
    EXPECT_EQ(StateOf(path).header.EntryCount(), 2);
    TAudioClipTransferObject fits = NewClip("fits", 40);  // deleting "a" makes room
    // 90 plus 40 is 130, over 100, but deleting "a" leaves 60 plus 40, exactly 100, which fits.
    ASSERT_EQ(u.Add(fits, true, true), 0);
    EXPECT_EQ(Entry(path, 0).Name, "r");
    EXPECT_EQ(Entry(path, 1).Name, "fits");
    double size = 0;  // 0 means MaxClipSize
    // Only "fits" is deletable now; deleting it would free 40, short of the 100 asked for, so
    // MakeRoom returns false, deletes nothing and writes the free space back into size.
    EXPECT_FALSE(u.MakeRoom(size));
    EXPECT_EQ(size, 0);  // 100 - 100 used
}

TEST(AudioListUpdater, RenameKeepsTheChangeCountAndCutsTheName) {
    pwtest::TempDir dir;
    const std::string path = MakeList(dir);
    OpenList list(path);
    TAudioClipTransferObject a = NewClip("a", 10);
    ASSERT_EQ(list.updater.Add(a, false, true), 0);
    ASSERT_EQ(list.updater.Rename(a.Id, std::string(50, 'r')), 0);
    // A 50-character name is stored cut to 45, and renaming leaves the change count unchanged.
    EXPECT_EQ(Entry(path, 0).Name, std::string(45, 'r'));
    EXPECT_EQ(StateOf(path).header.ChangeCount(), 1);
    // Both an id one above a real id and id 0 are answered with -4.
    EXPECT_EQ(list.updater.Rename(a.Id + 1, "x"), -4);
    EXPECT_EQ(list.updater.Rename(0, "x"), -4);
}

TEST(AudioListUpdater, TotalSizeBelowOneByteBecomesZero) {
    pwtest::TempDir dir;
    const std::string path = MakeList(dir);
    std::int32_t id;
    {
        OpenList list(path);
        TAudioClipTransferObject a = NewClip("a", 10), b = NewClip("b", 20);
        ASSERT_EQ(list.updater.Add(a, false, true), 0);
        ASSERT_EQ(list.updater.Add(b, false, true), 0);
        id = a.Id;
    }
    Patch(path, kOffTotalSize, F64(10.5));  // another program's rounding
    OpenList list(path);
    ASSERT_EQ(list.updater.Delete(id), 0);
    // The patched total 10.5 minus the deleted 10 leaves 0.5, which is stored as 0, not as a
    // fraction of a byte.
    EXPECT_EQ(StateOf(path).header.TotalSize(), 0);
}

TEST(AudioListUpdater, ForeignBytesAreWrittenBackAsRead) {
    pwtest::TempDir dir;
    const std::string path = MakeList(dir, 4);
    TAudioClipTransferObject a = NewClip("a", 10, kFlagRecording | 0x0100);
    {
        OpenList list(path);
        ASSERT_EQ(list.updater.Add(a, false, true), 0);
    }
    const TAudioListHeader h = StateOf(path).header;
    const std::string headerPattern(64, '\xA5');
    const std::string clipPattern("\x01\x02\x03\x04\x05", 5);
    const std::string infoPattern("\xF1\xF2\xF3\xF4", 4);
    // Fills bytes that belong to no field this program writes: reserved header space, part of the
    // clip record, part of the info record and the info extra value.
    Patch(path, kOffHeaderReserved, headerPattern);
    Patch(path, h.ClipTableOffset() + 59, clipPattern);
    Patch(path, h.InfoTableOffset() + 60, infoPattern);
    Patch(path, h.InfoTableOffset() + kInfoExtraValue, U32(77));
    // Rereads the file after each operation and requires all four patched regions to be unchanged.
    auto check = [&](const char* step) {
        const std::string b = pw::ReadFileBytes(path);
        EXPECT_EQ(b.substr(kOffHeaderReserved, 64), headerPattern) << step;
        EXPECT_EQ(b.substr(h.ClipTableOffset() + 59, 5), clipPattern) << step;
        EXPECT_EQ(b.substr(h.InfoTableOffset() + 60, 4), infoPattern) << step;
        EXPECT_EQ(pw::GetU32(b.data() + h.InfoTableOffset() + kInfoExtraValue), 77u) << step;
    };
    OpenList list(path);
    ASSERT_EQ(list.updater.FinishRecording(a.Id, 5, 8), 0);
    check("finish");
    EXPECT_EQ(Entry(path, 0).Flags, 0x0100);  // flags of other programs stay
    ASSERT_EQ(list.updater.Rename(a.Id, "renamed"), 0);
    check("rename");
    ASSERT_EQ(list.updater.Delete(a.Id), 0);
    check("delete");
    // A new entry in the same slot has zeros there.
    // (even when the transfer object last read a record that had them set).
    const std::string old = pw::ReadFileBytes(path).substr(h.ClipTableOffset(), kClipRecordSize);
    TAudioClipTransferObject b;
    // Loads b from the deleted record's bytes, so the transfer object carries the patterned bytes;
    // Add must still write zeros in the new record.
    b.FromClipRecord(reinterpret_cast<const unsigned char*>(old.data()));
    b.Name = "b";
    b.Size = 10;
    b.Flags = 0;
    ASSERT_EQ(list.updater.Add(b, false, true), 0);
    const std::string after = pw::ReadFileBytes(path);
    EXPECT_EQ(after.substr(h.ClipTableOffset() + 59, 5), std::string(5, '\0'));
    EXPECT_EQ(after.substr(kOffHeaderReserved, 64), headerPattern);
}

TEST(AudioListUpdater, FailedWritesEndTheOperationBeforeTheHeader) {
    // Count the writes of a good Add: id, clip, info, description, order, header.
    for (int allowed = 0; allowed < 6; ++allowed) {
        pwtest::TempDir dir;
        const std::string path = MakeList(dir);
        const std::string before = pw::ReadFileBytes(path);
        {
            FailingStream fs(path, allowed);
            TAudioListUpdater u;
            u.OnLock = FileRangeLockCallback();
            ASSERT_EQ(u.Open(&fs, path), 0);
            TAudioClipTransferObject a = NewClip("a", 10);
            EXPECT_EQ(u.Add(a, false, true), -3) << allowed;
            // A failed Add leaves the transfer object's id at 0.
            EXPECT_EQ(a.Id, 0) << allowed;
            u.Close();
        }
        const ListState s = StateOf(path);
        EXPECT_EQ(s.header.EntryCount(), 0) << allowed;
        EXPECT_EQ(s.header.TotalSize(), 0) << allowed;
        EXPECT_EQ(pw::ReadFileBytes(path).substr(0, kHeaderSize), before.substr(0, kHeaderSize))
            << allowed;
    }
    pwtest::TempDir dir;
    const std::string path = MakeList(dir);
    std::int32_t id;
    {
        OpenList list(path);
        TAudioClipTransferObject a = NewClip("a", 10, kFlagRecording);
        ASSERT_EQ(list.updater.Add(a, false, true), 0);
        id = a.Id;
    }
    // With no write allowed, Rename, FinishRecording and CancelRecording each fail with -3 and
    // leave the entry's name and the list's entry count untouched.
    FailingStream fs(path, 0);
    TAudioListUpdater u;
    u.OnLock = FileRangeLockCallback();
    ASSERT_EQ(u.Open(&fs, path), 0);
    EXPECT_EQ(u.Rename(id, "b"), -3);
    EXPECT_EQ(u.FinishRecording(id, 1, 5), -3);
    EXPECT_EQ(u.CancelRecording(id), -3);
    EXPECT_EQ(Entry(path, 0).Name, "a");
    EXPECT_EQ(StateOf(path).header.EntryCount(), 1);
}

TEST(AudioListUpdater, LockHeldElsewhereRefusesEveryChange) {
    pwtest::TempDir dir;
    const std::string path = MakeList(dir);
    std::int32_t id;
    {
        OpenList list(path);
        TAudioClipTransferObject a = NewClip("a", 10, kFlagRecording);
        ASSERT_EQ(list.updater.Add(a, false, true), 0);
        id = a.Id;
    }
    const std::string before = pw::ReadFileBytes(path);
    pw::FileStream other(path, pw::FileOpenMode::ReadWrite);
    // Another handle takes the first 16 bytes, the range the updater's lock contends for, so every
    // change below must fail.
    ASSERT_EQ(pw::TryLockRange(other.Handle(), 0, 16), pw::RangeLockResult::Locked);
    OpenList list(path);
    TAudioClipTransferObject b = NewClip("b", 10);
    EXPECT_EQ(list.updater.Add(b, true, true), -17);
    EXPECT_EQ(list.updater.FinishRecording(id, 1, 1), -17);
    EXPECT_EQ(list.updater.CancelRecording(id), -17);
    EXPECT_EQ(list.updater.Delete(id), -17);
    EXPECT_EQ(list.updater.Rename(id, "x"), -17);
    // Every refused operation leaves the file byte for byte as it was.
    EXPECT_EQ(pw::ReadFileBytes(path), before);
    ASSERT_TRUE(pw::UnlockRange(other.Handle(), 0, 16));
    EXPECT_EQ(list.updater.Rename(id, "x"), 0);
    // The updater holds the lock only during an operation, so the other handle can lock the range
    // again afterwards.
    EXPECT_FALSE(list.updater.Locked());  // released after the operation
    // ... so the other program can take it again.
    EXPECT_EQ(pw::TryLockRange(other.Handle(), 0, 16), pw::RangeLockResult::Locked);
}

TEST(AudioListUpdater, LockCallbackWithoutAHandleFailsAsLocked) {
    pwtest::TempDir dir;
    const std::string path = MakeList(dir);
    OpenList list(path);
    // Closing the stream leaves the lock callback without a handle, and the updater then reports
    // -17 as if the lock were held.
    list.file.Close();
    TAudioClipTransferObject a = NewClip("a", 10);
    EXPECT_EQ(list.updater.Add(a, false, true), -17);
    TAudioListUpdater noList;
    // An updater that was never opened answers -1 for Add, -2 for SlotAtPosition and an empty
    // string for FileName.
    EXPECT_EQ(noList.Add(a, false, true), -1);
    EXPECT_EQ(noList.SlotAtPosition(0), -2);
    EXPECT_EQ(noList.FileName(path, 5, 4), "");
}

TEST(AudioListUpdater, PositionsAndIds) {
    pwtest::TempDir dir;
    const std::string path = MakeList(dir);
    OpenList list(path);
    TAudioClipTransferObject a = NewClip("a", 10);
    ASSERT_EQ(list.updater.Add(a, false, true), 0);
    EXPECT_EQ(list.updater.SlotAtPosition(0), 0);
    // A negative position gives -11; a position at or past the entry count gives -16, whereas
    // IdAtPosition gives 0 for it.
    EXPECT_EQ(list.updater.SlotAtPosition(-1), -11);
    EXPECT_EQ(list.updater.SlotAtPosition(1), -16);
    EXPECT_EQ(list.updater.IdAtPosition(0), a.Id);
    EXPECT_EQ(list.updater.IdAtPosition(1), 0);
    EXPECT_EQ(list.updater.SlotOfId(a.Id), 0);
    EXPECT_EQ(list.updater.SlotOfId(a.Id + 1), -1);
    EXPECT_EQ(list.updater.SlotOfId(MakeClipId(100, 1)), -1);  // beyond the table
    // The list was made with an empty audio folder, and the expected clip file lies in the list's
    // own directory.
    EXPECT_EQ(list.updater.FileName(path, a.Id, 4), dir.file("ZOD00000001.wav"));
}

TEST(AudioListUpdater, SlotsWhoseCounterCannotGiveAnIdAreSkipped) {
    pwtest::TempDir dir;
    const std::string path = MakeList(dir, 3);
    const TAudioListHeader h = StateOf(path).header;
    // Overwrites the counters of slots 0 and 1 with values the test expects to be unusable for an
    // id.
    Patch(path, h.IdTableOffset() + 0, U32(0xFFFF));
    Patch(path, h.IdTableOffset() + 4, U32(70000));
    OpenList list(path);
    TAudioClipTransferObject a = NewClip("a", 10), b = NewClip("b", 10);
    ASSERT_EQ(list.updater.Add(a, false, true), 0);
    // Slots 0 and 1 are skipped, so the first Add lands in slot 2 and the second finds no usable
    // slot and answers -14.
    EXPECT_EQ(SlotOfClipId(a.Id), 2u);
    EXPECT_EQ(list.updater.SlotOfId(a.Id), 2);
    EXPECT_EQ(list.updater.Add(b, false, true), -14);
}

TEST(AudioListUpdater, SearchFlags) {
    // A set asked for 10 ids reports a size of 128 with no bit set.
    TAudioListSearchIds f(10);
    EXPECT_EQ(f.Size(), 128);
    EXPECT_EQ(f.FirstSet(), -1);
    f.SetAll();
    EXPECT_EQ(f.SetCount(), 128);
    for (int i = 0; i < 70; ++i) f.Clear(i);
    f.Clear(-1);
    f.Clear(500);
    // Clearing -1 and 500 is ignored as out of range, so after clearing 0 to 69 the first set bit
    // is 70 and 128 minus 70 leaves 58.
    EXPECT_EQ(f.FirstSet(), 70);
    EXPECT_EQ(f.SetCount(), 58);
}

// Two processes file into one list at the same time, each retrying when the
// other holds the lock: every entry arrives exactly once.
TEST(AudioListUpdater, TwoProcessesNeverLoseOrDoubleAnEntry) {
    pwtest::TempDir dir;
    const int perProcess = 40;
    // Capacity 80 fits both processes' 40 entries, and the limits are far above the total of the
    // sizes 100 to 139 each process files.
    const std::string path = MakeList(dir, 2 * perProcess, 1e12, 1e6);
    pid_t children[2];
    for (int p = 0; p < 2; ++p) {
        children[p] = fork();
        ASSERT_GE(children[p], 0);
        if (children[p] == 0) {
            int refused = 0;
            int failures = 0;
            try {
                pw::FileStream fs(path, pw::FileOpenMode::ReadWrite);
                TAudioListUpdater u;
                u.OnLock = FileRangeLockCallback();
                // The child leaves through _exit with a distinct code for each failure: 3 when
                // Open fails, 4 for an exception, 2 for a failed operation and 0 otherwise.
                if (u.Open(&fs, path) != 0) _exit(3);
                for (int i = 0; i < perProcess; ++i) {
                    TAudioClipTransferObject c = NewClip(
                        "p" + std::to_string(p) + "-" + std::to_string(i), 100 + i, kFlagRecording);
                    int rc;
                    while ((rc = u.Add(c, false, true)) == -17) ++refused;
                    if (rc != 0) ++failures;
                    while ((rc = u.FinishRecording(c.Id, i, 100 + i)) == -17) ++refused;
                    if (rc != 0) ++failures;
                }
                u.Close();
            } catch (...) {
                _exit(4);
            }
            // _exit skips the exit handlers and static destructors the child inherited from the
            // parent process.
            _exit(failures == 0 ? 0 : 2);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    const ListState s = StateOf(path);
    ASSERT_EQ(s.header.EntryCount(), 2 * perProcess);
    // Only adds raise the change count, so 80 adds and 80 finishes give 80.
    EXPECT_EQ(s.header.ChangeCount(), 2 * perProcess);
    // No slot may appear twice in the order table, otherwise one entry would be listed twice and
    // another lost.
    EXPECT_EQ(std::set<std::uint16_t>(s.order.begin(), s.order.end()).size(), s.order.size());
    std::set<std::string> names;
    double total = 0;
    for (int i = 0; i < 2 * perProcess; ++i) {
        const TAudioClipTransferObject c = Entry(path, i);
        names.insert(c.Name);
        total += c.Size;
        EXPECT_EQ(c.Flags, 0) << c.Name;
    }
    EXPECT_EQ(names.size(), static_cast<size_t>(2 * perProcess));
    // The header total must equal the sum of the finished sizes, so no update of the total was
    // lost between processes.
    EXPECT_EQ(s.header.TotalSize(), total);
}

// One process holds the lock; the other is refused until it lets go.
TEST(AudioListUpdater, AnotherProcessHoldingTheLockRefusesUntilReleased) {
    pwtest::TempDir dir;
    const std::string path = MakeList(dir);
    // The pipes order the steps: the child reports 'L' once locked, waits for any byte, unlocks
    // and reports 'U'.
    int toChild[2], toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        pw::FileStream fs(path, pw::FileOpenMode::ReadWrite);
        const bool locked = pw::TryLockRange(fs.Handle(), 0, 16) == pw::RangeLockResult::Locked;
        char c = locked ? 'L' : 'F';
        if (write(toParent[1], &c, 1) != 1) _exit(2);
        if (read(toChild[0], &c, 1) != 1) _exit(2);
        pw::UnlockRange(fs.Handle(), 0, 16);
        c = 'U';
        if (write(toParent[1], &c, 1) != 1) _exit(2);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    ASSERT_EQ(c, 'L');
    OpenList list(path);
    TAudioClipTransferObject a = NewClip("a", 10);
    // While the child holds the range, Add is refused with -17 and nothing is written.
    EXPECT_EQ(list.updater.Add(a, false, true), -17);
    EXPECT_EQ(StateOf(path).header.EntryCount(), 0);
    c = 'g';
    ASSERT_EQ(write(toChild[1], &c, 1), 1);
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    ASSERT_EQ(c, 'U');
    // After the child reports 'U', the same Add succeeds without reopening the list.
    EXPECT_EQ(list.updater.Add(a, false, true), 0);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}
