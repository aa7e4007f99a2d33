// Damaged audio lists: the list is shared with the station's other programs,
// so an operation on a list that opened must never leave it unreadable.
// Whatever the bytes, opening refuses (-9, -4, -1), or every operation either
// succeeds with its promise kept - the list still opens and the change reads
// back - or refuses and leaves the file byte for byte as it was.

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "audio/audio_list_stream.h"
#include "audio_list_fixture.h"
#include "platform/datetime.h"
#include "support/damage.h"

using namespace audiolist;
using namespace audiotest;

namespace {

// Puts bytes in place of the file's content, without the flush of an atomic
// write: a thousand cases would otherwise wait on the disk.
void Overwrite(const std::string& path, const std::string& bytes) {
    pw::DeleteFile(path);
    pw::FileStream f(path, pw::FileOpenMode::CreateNew);
    f.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

// A fresh list stream on the file: the open code, and the list when it is 0.
struct Reopened {
    explicit Reopened(const std::string& path) : file(path, pw::FileOpenMode::Read) { rc = list.Open(&file, 1); }
    pw::FileStream file;
    TAudioListStream list;
    int rc = 0;

    std::int32_t SlotOf(std::int32_t id) {
        const unsigned char* rec = list.IdRecord(static_cast<std::int32_t>(SlotOfClipId(id)));
        return rec && pw::GetU32(rec) == CounterOfClipId(id) ? static_cast<std::int32_t>(SlotOfClipId(id)) : -1;
    }
    bool Listed(std::int32_t slot) {
        for (std::int32_t i = 0; i < list.EntryCount(); ++i)
            if (list.OrderTable()[i] == slot) return true;
        return false;
    }
};

enum class Op { Add, AddMakingRoom, Finish, Cancel, Delete, Rename };
const char* const kOpNames[] = {"Add", "Add(makeRoom)", "FinishRecording", "CancelRecording", "Delete", "Rename"};

// How often each side of the promise was seen.
struct Tally {
    int refusedOpen = 0;
    int succeeded = 0;
    int refused = 0;
};

// Runs one operation on the list at path and checks its promise; "" when it holds.
std::string RunAndCheck(const std::string& path, Op op, std::int32_t position, Tally& tally) {
    const std::string before = pw::ReadFileBytes(path);
    std::int32_t entriesBefore = 0, id = 0;
    int rc = 0;
    TAudioClipTransferObject clip = NewClip("new clip", 4000, kFlagRecording);
    {
        OpenList open(path);
        if (open.rc != 0) return "the updater refused a list that opened (" + std::to_string(open.rc) + ")";
        TAudioListUpdater& u = open.updater;
        entriesBefore = u.List().EntryCount();
        id = u.IdAtPosition(position);
        switch (op) {
            case Op::Add: rc = u.Add(clip, false, true); break;
            case Op::AddMakingRoom: rc = u.Add(clip, true, true); break;
            case Op::Finish: rc = u.FinishRecording(id, 1234, 5000); break;
            case Op::Cancel: rc = u.CancelRecording(id); break;
            case Op::Delete: rc = u.Delete(id); break;
            case Op::Rename: rc = u.Rename(id, "renamed"); break;
        }
    }
    const std::string name = kOpNames[static_cast<int>(op)];
    Reopened after(path);
    ++(rc == 0 ? tally.succeeded : tally.refused);
    if (rc != 0) {
        // Making room deletes entries, each a complete change of its own, so
        // an add that fails afterwards may leave them deleted: the list must
        // still open then.
        if (op == Op::AddMakingRoom && after.rc == 0) return "";
        if (pw::ReadFileBytes(path) != before)
            return name + " refused with " + std::to_string(rc) + " but changed the file";
        return "";
    }
    if (after.rc != 0)
        return name + " succeeded and the list no longer opens: " + after.list.InvalidReason();
    TAudioListStream& l = after.list;
    switch (op) {
        case Op::Add:
        case Op::AddMakingRoom: {
            const std::int32_t slot = after.SlotOf(clip.Id);
            if (slot < 0) return name + ": the new id does not resolve";
            if (l.EntryCount() < 1 || l.OrderTable()[l.EntryCount() - 1] != slot)
                return name + ": the new entry is not the newest";
            const unsigned char* c = l.ClipRecord(slot);
            const unsigned char* i = l.InfoRecord(slot);
            if (!c || !i) return name + ": the new records do not read";
            if (GetShortString(c + kClipName, kNameCapacity) != "new clip" ||
                pw::GetU16(c + kClipFlags) != kFlagRecording || pw::GetF64(i + kInfoSize) != clip.Size)
                return name + ": the new records read back otherwise";
            break;
        }
        case Op::Finish: {
            const std::int32_t slot = after.SlotOf(id);
            const unsigned char* c = slot >= 0 ? l.ClipRecord(slot) : nullptr;
            const unsigned char* i = slot >= 0 ? l.InfoRecord(slot) : nullptr;
            if (!c || !i) return name + ": the finished entry does not read";
            if ((pw::GetU16(c + kClipFlags) & kFlagRecording) || pw::GetI32(c + kClipLengthMs) != 1234 ||
                pw::GetF64(i + kInfoSize) != 5000)
                return name + ": the finished entry reads back otherwise";
            break;
        }
        case Op::Cancel:
        case Op::Delete: {
            if (after.SlotOf(id) >= 0) return name + ": the id still resolves";
            if (after.Listed(static_cast<std::int32_t>(SlotOfClipId(id))))
                return name + ": the slot is still listed";
            if (l.EntryCount() != entriesBefore - 1 && l.EntryCount() != entriesBefore)
                return name + ": the entry count moved by more than one";
            break;
        }
        case Op::Rename: {
            const std::int32_t slot = after.SlotOf(id);
            const unsigned char* c = slot >= 0 ? l.ClipRecord(slot) : nullptr;
            if (!c || GetShortString(c + kClipName, kNameCapacity) != "renamed")
                return name + ": the name does not read back";
            break;
        }
    }
    return "";
}

// Opens the list as the audio links do and reads every entry; then runs a
// seeded series of operations. "" when every promise holds.
std::string CheckListPromise(const std::string& path, std::uint32_t seed, Tally& tally) {
    const std::string bytes = pw::ReadFileBytes(path);
    {
        pw::FileStream file(path, pw::FileOpenMode::Read);
        TAudioListStreamReader reader;
        const int rc = reader.Open(&file, 100);
        if (rc != 0) {
            ++tally.refusedOpen;
            return rc == -9 || rc == -4 || rc == -1 ? "" : "opening refused with " + std::to_string(rc);
        }
        for (std::int32_t p = 0; p < reader.Count(); ++p) {
            reader.Select(p);
            TAudioClipTransferObject clip;
            reader.Fetch(clip);
            reader.Name();
            reader.FileName(path);
        }
    }
    if (pw::ReadFileBytes(path) != bytes) return "reading changed the file";
    std::mt19937 rng(seed);
    for (int step = 0; step < 6; ++step) {
        const Op op = static_cast<Op>(rng() % 6);
        const auto position = static_cast<std::int32_t>(rng() % 6);
        if (auto why = RunAndCheck(path, op, position, tally); !why.empty())
            return "step " + std::to_string(step) + ", position " + std::to_string(position) + ": " + why;
    }
    return "";
}

std::vector<pwtest::DamageField> ListFields(const TAudioListHeader& h) {
    using F = pwtest::DamageField;
    std::vector<F> fields = {{kOffCapacity, F::I32},       {kOffMaxTotalSize, F::F64},   {kOffMaxClipSize, F::F64},
                             {kOffChangeCount, F::I32},    {kOffEntryCount, F::I32},     {kOffTotalSize, F::F64},
                             {kOffOrderTable, F::Offset},  {kOffIdTable, F::Offset},     {kOffClipTable, F::Offset},
                             {kOffInfoTable, F::Offset},   {kOffDescriptionTable, F::Offset}};
    const auto slots = static_cast<std::size_t>(h.Capacity());
    auto add = [&](std::vector<F> more) { fields.insert(fields.end(), more.begin(), more.end()); };
    add(pwtest::RecordFields(h.OrderTableOffset(), slots, 2, {{0, F::U16}}));
    add(pwtest::RecordFields(h.IdTableOffset(), slots, kIdRecordSize, {{0, F::I32}}));
    add(pwtest::RecordFields(h.ClipTableOffset(), slots, kClipRecordSize,
                             {{kClipLengthMs, F::I32}, {kClipFlags, F::U16}, {kClipName, F::U16}}));
    add(pwtest::RecordFields(h.InfoTableOffset(), slots, kInfoRecordSize,
                             {{kInfoSize, F::F64}, {kInfoFiledDate, F::F64}, {kInfoHoldUntil, F::F64}}));
    return fields;
}

// A list of 8 slots with finished, recording, held and deleted entries.
std::string MakeUsedList(const pwtest::TempDir& dir) {
    const std::string path = MakeList(dir, 8, 1e6, 1e5);
    OpenList open(path);
    std::vector<std::int32_t> ids;
    for (int i = 0; i < 6; ++i) {
        TAudioClipTransferObject c = NewClip("clip " + std::to_string(i), 10000 + i, kFlagRecording);
        if (i == 4) {
            c.Flags |= kFlagHold;
            c.HoldUntil = pw::Now() + 3650;
        }
        if (open.updater.Add(c, false, true) != 0) throw std::runtime_error("add failed");
        ids.push_back(c.Id);
    }
    for (int i : {0, 1, 2}) open.updater.FinishRecording(ids[i], 1000 * i, 9000 + i);
    open.updater.Delete(ids[1]);
    return path;
}

}  // namespace

TEST(AudioListDamage, EveryOperationKeepsItsPromise) {
    pwtest::TempDir dir;
    const std::string path = MakeUsedList(dir);
    const std::string good = pw::ReadFileBytes(path);
    Tally tally;
    ASSERT_EQ(CheckListPromise(path, 0, tally), "");
    ASSERT_EQ(tally.refusedOpen, 0);

    const pwtest::Damager damage(ListFields(HeaderOf(good)));
    constexpr int kCases = 1000;
    for (std::uint32_t seed = 1; seed <= kCases; ++seed) {
        std::string bad = good;
        const std::string what = damage.Apply(bad, seed);
        Overwrite(path, bad);
        ASSERT_EQ(CheckListPromise(path, seed, tally), "") << what;
    }
    // Every side of the promise was exercised many times.
    EXPECT_GT(tally.refusedOpen, kCases / 10);
    EXPECT_LT(tally.refusedOpen, kCases * 9 / 10);
    EXPECT_GT(tally.succeeded, kCases);
    EXPECT_GT(tally.refused, kCases);
    std::printf("%d damaged lists: %d refused on opening; %d operations succeeded, %d refused\n", kCases,
                tally.refusedOpen, tally.succeeded, tally.refused);
}

// Minimised lists whose first entry's size is NaN: deleting (or cancelling)
// it used to write a NaN TotalSize, after which every program refused the list.
TEST(AudioListDamage, AnUnsoundRecordSizeRefusesTheChange) {
    pwtest::TempDir dir;
    struct Case {
        const char* fixture;
        Op op;
        int code;
    };
    for (const Case& c : {Case{"damaged/audiolist-1.nal", Op::Delete, -4},
                          Case{"damaged/audiolist-2.nal", Op::Cancel, -4}}) {
        const std::string bytes = pw::ReadFileBytes(pwtest::TestDataPath(c.fixture));
        const std::string path = dir.write("List.nal", bytes);
        {
            OpenList open(path);
            ASSERT_EQ(open.rc, 0) << c.fixture;
            const std::int32_t id = open.updater.IdAtPosition(0);
            ASSERT_EQ(id, 1) << c.fixture;
            EXPECT_EQ(c.op == Op::Delete ? open.updater.Delete(id) : open.updater.CancelRecording(id), c.code)
                << c.fixture;
        }
        EXPECT_TRUE(pw::ReadFileBytes(path) == bytes) << c.fixture;
        Tally tally;
        EXPECT_EQ(CheckListPromise(path, 7, tally), "") << c.fixture;
    }

    // The same on a good list, for every size that is not a sound number of bytes.
    for (double size : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity(), -1.0}) {
        const std::string path = MakeList(dir, 4, 1e6, 1e5, "", "Sizes.nal");
        std::int32_t finished = 0, recording = 0;
        {
            OpenList open(path);
            TAudioClipTransferObject a = NewClip("a", 100, kFlagRecording), b = NewClip("b", 100, kFlagRecording);
            ASSERT_EQ(open.updater.Add(a, false, true), 0);
            ASSERT_EQ(open.updater.Add(b, false, true), 0);
            ASSERT_EQ(open.updater.FinishRecording(a.Id, 10, 100), 0);
            finished = a.Id;
            recording = b.Id;
        }
        const TAudioListHeader h = HeaderOf(pw::ReadFileBytes(path));
        for (std::int32_t id : {finished, recording})
            Patch(path, h.InfoTableOffset() + SlotOfClipId(id) * kInfoRecordSize + kInfoSize, F64(size));
        const std::string bytes = pw::ReadFileBytes(path);
        {
            OpenList open(path);
            EXPECT_EQ(open.updater.Delete(finished), -4) << size;
            EXPECT_EQ(open.updater.CancelRecording(recording), -4) << size;
            EXPECT_EQ(open.updater.FinishRecording(recording, 1, 50), -1) << size;
            double room = 100;
            open.updater.MakeRoom(room);  // nothing to delete: both sizes are unsound
        }
        EXPECT_TRUE(pw::ReadFileBytes(path) == bytes) << size;
        pw::DeleteFile(path);
    }
}

// Sizes given by the caller that the header's total cannot take.
TEST(AudioListDamage, FinishingWithASizeThatIsNoNumberIsRefused) {
    pwtest::TempDir dir;
    const std::string path = MakeList(dir, 4, std::numeric_limits<double>::max(), std::numeric_limits<double>::max());
    OpenList open(path);
    TAudioClipTransferObject a = NewClip("a", std::numeric_limits<double>::max() / 2 * 1.5, kFlagRecording);
    ASSERT_EQ(open.updater.Add(a, false, true), 0);
    TAudioClipTransferObject b = NewClip("b", 10, kFlagRecording);
    ASSERT_EQ(open.updater.Add(b, false, true), 0);
    const std::string bytes = pw::ReadFileBytes(path);
    EXPECT_EQ(open.updater.FinishRecording(b.Id, 1, std::numeric_limits<double>::infinity()), -11);
    // Finite, but the total would overflow.
    EXPECT_EQ(open.updater.FinishRecording(b.Id, 1, std::numeric_limits<double>::max()), -11);
    EXPECT_TRUE(pw::ReadFileBytes(path) == bytes);
    EXPECT_EQ(open.updater.FinishRecording(b.Id, 1, 20), 0);
    Reopened after(path);
    EXPECT_EQ(after.rc, 0);
}

// A negative MaxClipSize lets no clip in instead of reserving a negative size.
TEST(AudioListDamage, NegativeMaxClipSizeRefusesAnAdd) {
    pwtest::TempDir dir;
    const std::string path = MakeList(dir, 4, 1e6, 1e5);
    Patch(path, kOffMaxClipSize, F64(-5));
    const std::string bytes = pw::ReadFileBytes(path);
    OpenList open(path);
    ASSERT_EQ(open.rc, 0);
    TAudioClipTransferObject c = NewClip("c", 0);
    EXPECT_EQ(open.updater.Add(c, false, true), -12);
    EXPECT_TRUE(pw::ReadFileBytes(path) == bytes);
}

// ChangeCount at its largest value counts on by wrapping (no overflow).
TEST(AudioListDamage, ChangeCountWrapsAtItsLimit) {
    pwtest::TempDir dir;
    const std::string path = MakeList(dir, 4, 1e6, 1e5);
    Patch(path, kOffChangeCount, U32(0x7FFFFFFF));
    OpenList open(path);
    TAudioClipTransferObject c = NewClip("c", 10);
    ASSERT_EQ(open.updater.Add(c, false, true), 0);
    EXPECT_EQ(HeaderOf(pw::ReadFileBytes(path)).ChangeCount(), std::numeric_limits<std::int32_t>::min());
}
