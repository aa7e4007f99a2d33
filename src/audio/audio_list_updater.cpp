/*
 * Makes changes to a shared audio list under a lock: it adds entries, removes them or cancels
 * their recordings, finishes recordings and renames clips. Each changing operation builds a Frame,
 * which takes the lock through the OnLock callback unless it is already held, reloads the header
 * and order table, and releases on exit only a lock it took itself. Add and Remove write the
 * slot's records one at a time and write the order table and header last. A per-slot counter,
 * raised each time a slot is taken or freed, makes every clip id differ from those of the slot's
 * earlier occupants. TAudioListSearchFlags is a bit set used to pick free slots.
 */
#include "audio/audio_list_updater.h"

#include <algorithm>
#include <cmath>

#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/little_endian.h"
#include "platform/range_lock.h"

using namespace audiolist;

namespace {

// A clip size the header's total can take in and give back: a finite number
// of bytes, not negative. A record whose size is anything else (damaged, or
// written by a faulty program) would make TotalSize NaN or infinite, and the
// list unreadable for every program that shares it.
bool IsSoundSize(double size) { return std::isfinite(size) && size >= 0; }

// ChangeCount counts on past 2^31 - 1 by wrapping, as a 32-bit counter does.
std::int32_t NextChangeCount(std::int32_t count) {
    // Adding in unsigned arithmetic avoids signed overflow: 2147483647 becomes 2147483648 as
    // unsigned and comes back as -2147483648.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(count) + 1u);
}

}  // namespace

// ---- TAudioListSearchFlags ------------------------------------------------------

TAudioListSearchFlags::TAudioListSearchFlags(std::int32_t bits)
    : size_(std::max(bits, 128)), words_((static_cast<size_t>(size_) + 63) / 64, 0) {}

void TAudioListSearchFlags::SetAll() {
    std::fill(words_.begin(), words_.end(), ~std::uint64_t{0});
    // Bits past size_ in the last word are kept clear so that FirstSet never returns an index
    // outside the set. With size_ 130 the third word gets (1 << 2) - 1 = 3, which covers bits 128
    // and 129.
    if (size_ % 64) words_.back() = (std::uint64_t{1} << (size_ % 64)) - 1;
    setCount_ = size_;
}

void TAudioListSearchFlags::ClearAll() {
    std::fill(words_.begin(), words_.end(), 0);
    setCount_ = 0;
}

bool TAudioListSearchFlags::Test(std::int32_t i) const {
    // Indexes out of range read as clear, so Set and Clear ignore them.
    if (i < 0 || i >= size_) return false;
    return (words_[static_cast<size_t>(i) / 64] >> (i % 64)) & 1;
}

void TAudioListSearchFlags::Set(std::int32_t i) {
    // A bit that is already set is skipped, so setCount_ stays equal to the number of set bits;
    // Clear keeps the same rule.
    if (i < 0 || i >= size_ || Test(i)) return;
    words_[static_cast<size_t>(i) / 64] |= std::uint64_t{1} << (i % 64);
    ++setCount_;
}

void TAudioListSearchFlags::Clear(std::int32_t i) {
    if (i < 0 || i >= size_ || !Test(i)) return;
    words_[static_cast<size_t>(i) / 64] &= ~(std::uint64_t{1} << (i % 64));
    --setCount_;
}

std::int32_t TAudioListSearchFlags::FirstSet() const {
    // Scans from the lowest word, and the trailing-zero count of the first nonzero word gives the
    // lowest set index. For example, word 1 equal to 8 gives 64 + 3 = 67.
    for (size_t w = 0; w < words_.size(); ++w) {
        if (words_[w])
            return static_cast<std::int32_t>(w * 64 +
                                             static_cast<size_t>(__builtin_ctzll(words_[w])));
    }
    return -1;
}

// ---- Locking ---------------------------------------------------------------------

TAudioListLockCallback FileRangeLockCallback() {
    // On entry, locked holds the request (true to lock, false to unlock); on return it holds the
    // resulting state. Locking asks TryLockRange for the range (0, 16) of the file's handle, and a
    // failed unlock leaves locked true.
    return [](TAudioListUpdater& updater, bool& locked) {
        pw::FileStream* fs = updater.FileStream();
        const int fd = fs ? fs->Handle() : -1;
        if (fd < 0) {
            locked = false;  // nothing to lock or unlock through: the operation fails as "locked"
            return;
        }
        if (locked) {
            locked = pw::TryLockRange(fd, 0, 16) == pw::RangeLockResult::Locked;
        } else {
            locked = !pw::UnlockRange(fd, 0, 16);
        }
    };
}

void TAudioListUpdater::Lock() {
    if (locked_) return;
    // locked_ is set before the callback runs, so the callback reads the request, and it may set
    // the flag back to false when the lock was not taken, which Frame checks. Without a callback
    // the lock counts as taken.
    locked_ = true;
    if (OnLock) OnLock(*this, locked_);
}

void TAudioListUpdater::Unlock() {
    if (!locked_) return;
    locked_ = false;
    if (OnLock) OnLock(*this, locked_);
}

// The frame of every changing operation: lock, reload, and on the way out
// release the lock this operation took.
class TAudioListUpdater::Frame {
public:
    // Only a lock the frame took itself is released. So Delete, called from MakeRoom inside Add,
    // leaves Add's lock in place, yet still reloads the header that Add's reference sees.
    explicit Frame(TAudioListUpdater& u) : u_(u) {
        if (!u_.list_.IsOpen()) {
            code = -1;
            return;
        }
        if (!u_.locked_) {
            u_.Lock();
            took_ = true;
        }
        // -17 means the callback refused the lock. Otherwise code carries Reload's result, and
        // every operation returns it when it is nonzero.
        if (!u_.locked_) {
            code = -17;
            return;
        }
        code = u_.list_.Reload();
    }
    ~Frame() {
        if (took_ && u_.locked_) {
            // An exception escaping a destructor during unwinding would end the program, so errors
            // from unlocking are swallowed.
            try {
                u_.Unlock();
            } catch (...) {
            }
        }
    }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;
    int code = 0;

private:
    TAudioListUpdater& u_;
    bool took_ = false;
};

// ---- Open / close ------------------------------------------------------------------

int TAudioListUpdater::Open(pw::FileStream* fileStream, const std::string& listPath) {
    Close();
    try {
        if (!fileStream) return -1;
        // The list opens with a window of one record for the clip, info and description caches and
        // 16 for the id cache.
        int rc = list_.Open(fileStream, 1);
        if (rc != 0) return rc;
        // file_ and listPath_ are set only after a successful open; listPath_ is what
        // RemoveClipFiles uses to locate the audio folder.
        file_ = fileStream;
        listPath_ = listPath;
        return 0;
    } catch (...) {
        list_.Close();
        file_ = nullptr;
        return -2;
    }
}

int TAudioListUpdater::Close() {
    if (locked_) {
        try {
            Unlock();
        } catch (...) {
        }
    }
    list_.Close();
    file_ = nullptr;
    return 0;
}

// ---- Helpers ---------------------------------------------------------------------

int TAudioListUpdater::WriteOrderAndHeader() {
    // The order table is written before the header, so a header with a new entry count is written
    // only after the order table it counts.
    int rc = list_.WriteOrderTable();
    if (rc != 0) return rc;
    return list_.WriteHeader();
}

// Marks every slot, unmarks the slots named by the first EntryCount order entries, and returns the
// lowest remaining slot whose counter can still be raised. With capacity 4 and order 2, 0, slots 1
// and 3 remain: slot 1 is returned unless its counter is 65535 or more, and then slot 3 is.
int TAudioListUpdater::FreeSlot() {
    if (!list_.IsOpen()) return -1;
    TAudioListHeader& h = list_.Header();
    const std::int32_t capacity = h.Capacity();
    const std::int32_t count = h.EntryCount();
    if (count >= capacity) return -14;
    const std::uint16_t* order = list_.OrderTable();
    if (!order) return -1;
    TAudioListSearchIds free(capacity);
    free.ClearAll();
    for (std::int32_t s = 0; s < capacity; ++s) free.Set(s);
    for (std::int32_t i = 0; i < count; ++i) free.Clear(order[i]);
    for (std::int32_t s = free.FirstSet(); s >= 0; s = free.FirstSet()) {
        const unsigned char* rec = list_.IdRecord(s);
        if (!rec) return -4;
        // A counter that would pass 65535 gives ids the list can no longer resolve.
        if (pw::GetU32(rec) >= 0xFFFF) {
            free.Clear(s);
            continue;
        }
        return s;
    }
    return -14;
}

std::int32_t TAudioListUpdater::SlotOfId(std::int32_t id) {
    if (id == 0 || !list_.IsOpen()) return -1;
    const std::int32_t slot = static_cast<std::int32_t>(SlotOfClipId(id));
    const unsigned char* rec = list_.IdRecord(slot);
    // An id is live only while the slot's counter still equals the counter held in the id. Once
    // Remove raises the counter, the old id resolves to -1.
    if (rec && pw::GetU32(rec) == CounterOfClipId(id)) return slot;
    return -1;
}

// Returns -2 when not open, -11 for a negative position and -16 past the last entry; otherwise the
// slot stored at that position.
std::int32_t TAudioListUpdater::SlotAtPosition(std::int32_t position) {
    if (!list_.IsOpen() || !list_.OrderTable()) return -2;
    if (position < 0) return -11;
    if (position >= list_.EntryCount()) return -16;
    return list_.OrderTable()[position];
}

std::int32_t TAudioListUpdater::IdAtPosition(std::int32_t position) {
    const std::int32_t slot = SlotAtPosition(position);
    if (slot < 0) return 0;
    const unsigned char* rec = list_.IdRecord(slot);
    if (!rec) return 0;
    return MakeClipId(static_cast<std::uint32_t>(slot), pw::GetU32(rec));
}

std::string TAudioListUpdater::FileName(const std::string& listPath, std::int32_t id,
                                        int formatCode) {
    if (!list_.IsOpen() || id == 0) return "";
    return ResolveAudioFolder(listPath, list_.Header().AudioFolder()) + ClipBaseName(id) +
           FormatCodeExtension(formatCode);
}

// Deletes every file in the audio folder that matches the clip's base name pattern, trying each
// one even after a failure. Only a failed scan or a failed delete reports false.
bool TAudioListUpdater::RemoveClipFiles(std::int32_t id) {
    const std::string folder = ResolveAudioFolder(listPath_, list_.Header().AudioFolder());
    if (!pw::DirectoryExists(folder)) return true;  // no folder, no files
    pw::FolderScan scan = pw::ScanFolder(folder, ClipBaseName(id) + "*.*");
    if (!scan.ok) return false;
    bool all = true;
    for (const pw::FileInfo& f : scan.files) {
        if (!pw::DeleteFile(folder + f.name)) all = false;
    }
    return all;
}

// ---- Operations --------------------------------------------------------------------

int TAudioListUpdater::Add(TAudioClipTransferObject& clip, bool makeRoom, bool stampNow) {
    try {
        // Steps run in order: size checks, optional room making, a free slot, the slot's four
        // records, then the order table and header. A failure among the record writes returns
        // before the header changes, so the entry stays out of the list.
        Frame frame(*this);
        if (frame.code != 0) return frame.code;
        // A filed date below 1.0 counts as unset.
        if (stampNow || clip.FiledDate < 1.0) clip.FiledDate = pw::Now();
        clip.Id = 0;
        TAudioListHeader& h = list_.Header();
        if (!(clip.Size >= 0)) return -11;  // negative or NaN
        clip.Size = std::trunc(clip.Size);  // whole bytes
        // A size of 0 reserves the largest allowed clip size.
        if (clip.Size == 0) clip.Size = h.MaxClipSize();
        // A negative MaxClipSize lets no clip in (and would reserve a negative size).
        if (clip.Size > h.MaxClipSize() || clip.Size < 0) return -12;
        if (makeRoom) {
            // MakeRoom works on a copy and may shrink it to the room left. The clip takes the copy
            // only when MakeRoom returns true, and otherwise the total check below decides.
            double copy = clip.Size;
            if (MakeRoom(copy)) clip.Size = copy;
            if (!list_.IsOpen()) return -1;
        }
        // With MaxTotalSize 1000, TotalSize 900 and a size of 150, the sum is 1050 > 1000, which
        // gives -13.
        if (clip.Size + h.TotalSize() > h.MaxTotalSize()) return -13;
        const int slot = FreeSlot();
        if (slot < 0) return slot;
        const unsigned char* idRec = list_.IdRecord(slot);
        if (!idRec) return -4;
        // FreeSlot only gives slots whose counter is below 65535, so the raised counter stays at
        // most 65535 and the new id differs from every earlier id of the slot.
        const std::uint32_t counter = pw::GetU32(idRec) + 1;
        unsigned char idBytes[kIdRecordSize];
        pw::PutU32(idBytes, counter);
        list_.PutIdRecord(slot, idBytes);
        if (list_.LastWriteResult() != 0) return list_.LastWriteResult();
        clip.ZeroRecordBuffers();  // a new entry has zeros in the bytes we do not own
        list_.PutClipRecord(slot, clip.ToClipRecord());
        if (list_.LastWriteResult() != 0) return list_.LastWriteResult();
        list_.PutInfoRecord(slot, clip.ToInfoRecord());
        if (list_.LastWriteResult() != 0) return list_.LastWriteResult();
        list_.PutDescriptionRecord(slot, clip.ToDescriptionRecord());
        if (list_.LastWriteResult() != 0) return list_.LastWriteResult();
        const std::int32_t count = h.EntryCount();
        // count is below capacity here (FreeSlot returns -14 otherwise), so the index is inside
        // the table, and the new entry goes last as the newest.
        list_.OrderTable()[count] = static_cast<std::uint16_t>(slot);
        h.SetEntryCount(count + 1);
        h.SetTotalSize(h.TotalSize() + std::trunc(clip.Size));
        h.SetChangeCount(NextChangeCount(h.ChangeCount()));
        const int rc = WriteOrderAndHeader();
        if (rc != 0) return rc;
        // The id is set only after the header is written, so on any failure clip.Id stays 0.
        clip.Id = MakeClipId(static_cast<std::uint32_t>(slot), counter);
        return 0;
    } catch (...) {
        return -2;
    }
}

// Deletes the oldest deletable entries while the size would pass the total limit or every slot is
// taken. It returns true when TotalSize plus size is below MaxTotalSize; otherwise it sets size to
// the room left and returns false.
bool TAudioListUpdater::MakeRoom(double& size) {
    try {
        if (!list_.IsOpen()) {
            size = 0;
            return false;
        }
        TAudioListHeader& h = list_.Header();
        // A size of 0 or one over the clip limit means the largest clip.
        if (size == 0 || size > h.MaxClipSize()) size = h.MaxClipSize();
        auto needRoom = [&] {
            return h.EntryCount() > 0 &&
                   (h.TotalSize() + size > h.MaxTotalSize() || h.EntryCount() >= h.Capacity());
        };
        if (needRoom()) {
            // The entries that may go, oldest first: not recording (it may be
            // another program's recording still being written) and not on hold.
            const pw::TDateTime now = pw::Now();
            std::vector<std::int32_t> candidates;
            double deletableSize = 0;
            const std::int32_t count = h.EntryCount();
            // The order is copied because each Delete shifts the live order table.
            const std::vector<std::uint16_t> order(list_.OrderTable(), list_.OrderTable() + count);
            for (std::uint16_t slot : order) {
                const unsigned char* idRec = list_.IdRecord(slot);
                if (!idRec) continue;
                const std::uint32_t counter = pw::GetU32(idRec);
                const unsigned char* clip = list_.ClipRecord(slot);
                if (!clip) continue;
                const std::uint16_t flags = pw::GetU16(clip + kClipFlags);
                const unsigned char* info = list_.InfoRecord(slot);
                if (!info) continue;
                if (flags & kFlagRecording) continue;
                if ((flags & kFlagHold) && now < pw::GetF64(info + kInfoHoldUntil)) continue;
                if (counter > 0xFFFF) continue;  // no id reaches it
                if (!IsSoundSize(pw::GetF64(info + kInfoSize))) continue;  // Delete refuses it
                candidates.push_back(MakeClipId(slot, counter));
                deletableSize += pw::GetF64(info + kInfoSize);
            }
            // Delete nothing unless deleting every candidate would make the room.
            const bool sizeOk = h.TotalSize() - deletableSize + size <= h.MaxTotalSize();
            // Example: total 900, candidates worth 300, size 200 and max 1000 give 900 - 300 + 200
            // = 800 ≤ 1000, so deleting goes ahead when slotOk also holds.
            const bool slotOk =
                count < h.Capacity() || static_cast<std::int32_t>(candidates.size()) > 0;
            if (sizeOk && slotOk) {
                // Each candidate is tried once, so the walk always ends.
                for (std::int32_t id : candidates) {
                    if (!needRoom()) break;
                    Delete(id);
                    if (!list_.IsOpen()) break;
                }
            }
        }
        // Exactly filling the limit counts as no room. With max 1000, total 700 and size 400, size
        // becomes 300 and false is returned.
        if (h.TotalSize() + size < h.MaxTotalSize()) return true;
        size = h.MaxTotalSize() - h.TotalSize();
        return false;
    } catch (...) {
        return false;
    }
}

// The records are copied so they can be changed and written back; the cache pointers could move
// with the next Get.
bool TAudioListUpdater::CopyClipAndInfo(std::int32_t id, std::int32_t& slot, unsigned char* clip,
                                        unsigned char* info) {
    slot = SlotOfId(id);
    if (slot < 0) return false;
    const unsigned char* clipRec = list_.ClipRecord(slot);
    if (!clipRec) return false;
    std::copy_n(clipRec, kClipRecordSize, clip);
    const unsigned char* infoRec = list_.InfoRecord(slot);
    if (!infoRec) return false;
    std::copy_n(infoRec, kInfoRecordSize, info);
    return true;
}

// Order matters here: checks come first, then the clip's files are deleted, then the counter is
// raised so the old id stops resolving, then the records are marked free, and last the slot leaves
// the order table and its size leaves TotalSize.
int TAudioListUpdater::Remove(std::int32_t id, bool cancel) {
    try {
        Frame frame(*this);
        if (frame.code != 0) return frame.code;
        std::int32_t slot = -1;
        unsigned char clip[kClipRecordSize];
        unsigned char info[kInfoRecordSize];
        if (!CopyClipAndInfo(id, slot, clip, info)) return -4;
        // The size goes out of TotalSize: one that is not sound is refused
        // before anything (the clip's files included) is touched.
        if (!IsSoundSize(pw::GetF64(info + kInfoSize))) return -4;

        std::uint16_t flags = pw::GetU16(clip + kClipFlags);
        int code = 0;
        // A cancel applies only to an entry still recording, and a delete only to one that is not.
        // A hold that has not expired overrides both with -18.
        if (cancel && !(flags & kFlagRecording)) code = -19;
        if (!cancel && (flags & kFlagRecording)) code = -20;
        if ((flags & kFlagHold) && pw::Now() < pw::GetF64(info + kInfoHoldUntil)) code = -18;
        if (code != 0) return code;
        if (!RemoveClipFiles(id)) return -21;

        const unsigned char* idRec = list_.IdRecord(slot);
        if (!idRec) return -4;
        unsigned char idBytes[kIdRecordSize];
        pw::PutU32(idBytes, pw::GetU32(idRec) + 1);
        list_.PutIdRecord(slot, idBytes);
        if (list_.LastWriteResult() != 0) return list_.LastWriteResult();
        // Other flag bits are kept; kFlagFree is added, and hold and recording are cleared.
        flags = static_cast<std::uint16_t>((flags | kFlagFree) & ~(kFlagHold | kFlagRecording));
        pw::PutU16(clip + kClipFlags, flags);
        list_.PutClipRecord(slot, clip);
        if (list_.LastWriteResult() != 0) return list_.LastWriteResult();
        pw::PutF64(info + kInfoHoldUntil, 0);
        PutShortString(info + kInfoExtraText, kExtraTextCapacity, "");
        list_.PutInfoRecord(slot, info);
        if (list_.LastWriteResult() != 0) return list_.LastWriteResult();

        TAudioListHeader& h = list_.Header();
        std::uint16_t* order = list_.OrderTable();
        const std::int32_t count = h.EntryCount();
        std::int32_t pos = -1;
        for (std::int32_t i = 0; i < count; ++i) {
            if (order[i] == slot) {
                pos = i;
                break;
            }
        }
        // A slot missing from the order table returns 0 with its records already freed and the
        // header untouched.
        if (pos < 0) return 0;
        // Later entries shift down one place, which keeps the filing order.
        std::copy(order + pos + 1, order + count, order + pos);
        if (count <= 0) {
            h.SetTotalSize(0);
        } else {
            h.SetEntryCount(count - 1);
            // With the last entry gone the total is set to exactly 0, and any remainder below one
            // byte also becomes 0. For example, 150.4 - 150 gives 0.4, which is stored as 0.
            if (count - 1 == 0) {
                h.SetTotalSize(0);
            } else {
                double total = h.TotalSize() - pw::GetF64(info + kInfoSize);
                h.SetTotalSize(total < 1.0 ? 0 : total);
            }
        }
        h.SetChangeCount(NextChangeCount(h.ChangeCount()));
        return WriteOrderAndHeader();
    } catch (...) {
        return -2;
    }
}

int TAudioListUpdater::Delete(std::int32_t id) { return Remove(id, false); }
int TAudioListUpdater::CancelRecording(std::int32_t id) { return Remove(id, true); }

// Replaces the size reserved when the recording was added with the real size, and stores the
// length. For example, TotalSize 900 with 200 reserved and a real size of 150 gives 850.
int TAudioListUpdater::FinishRecording(std::int32_t id, std::int32_t lengthMs, double size) {
    try {
        Frame frame(*this);
        if (frame.code != 0) return frame.code;
        if (!IsSoundSize(size)) return -11;  // negative, NaN or infinite
        size = std::trunc(size);
        std::int32_t slot = -1;
        unsigned char clip[kClipRecordSize];
        unsigned char info[kInfoRecordSize];
        if (!CopyClipAndInfo(id, slot, clip, info)) return -1;
        // The reserved size goes out of TotalSize: one that is not sound is
        // refused like an unreadable record.
        if (!IsSoundSize(pw::GetF64(info + kInfoSize))) return -1;

        const std::uint16_t flags = pw::GetU16(clip + kClipFlags);
        if (!(flags & kFlagRecording)) return -19;
        TAudioListHeader& h = list_.Header();
        const double total = h.TotalSize() - pw::GetF64(info + kInfoSize) + size;
        if (!std::isfinite(total)) return -11;  // the total would overflow
        pw::PutU16(clip + kClipFlags, static_cast<std::uint16_t>(flags & ~kFlagRecording));
        pw::PutF64(info + kInfoSize, size);
        pw::PutI32(clip + kClipLengthMs, lengthMs);
        list_.PutClipRecord(slot, clip);
        if (list_.LastWriteResult() != 0) return list_.LastWriteResult();
        list_.PutInfoRecord(slot, info);
        if (list_.LastWriteResult() != 0) return list_.LastWriteResult();
        // The header is written together with the order table; ChangeCount is not advanced here.
        h.SetTotalSize(total);
        return WriteOrderAndHeader();
    } catch (...) {
        return -2;
    }
}

int TAudioListUpdater::Rename(std::int32_t id, const std::string& name) {
    try {
        Frame frame(*this);
        if (frame.code != 0) return frame.code;
        // Only the clip record changes; the header and change count stay as they are.
        const std::int32_t slot = SlotOfId(id);
        if (slot < 0) return -4;
        const unsigned char* clipRec = list_.ClipRecord(slot);
        if (!clipRec) return -4;
        unsigned char clip[kClipRecordSize];
        std::copy_n(clipRec, kClipRecordSize, clip);
        PutShortString(clip + kClipName, kNameCapacity, name);
        list_.PutClipRecord(slot, clip);
        return list_.LastWriteResult();
    } catch (...) {
        return -2;
    }
}
