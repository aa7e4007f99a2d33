/*
 * Builds and extends wire queue files. CreateWireQueue lays out a header, four per-slot record
 * tables and two block rings, all zero-filled. CreateWireQueueFile wraps it in a temporary file
 * that is renamed into place only when complete. TWireStreamUpdater works through a
 * TWireStoreStream. Its Append re-reads the header and drops the oldest items with RemoveOldest
 * until the new item fits. It then writes the item's body and word-index runs and its slot
 * records, and writes the header copy last. AppendToWireQueue opens a file, appends one item and
 * closes it, and WireQueueTitle squeezes free text into one short line.
 */
#include "wirequeue/wire_queue_updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/paths.h"

using namespace wirequeue;

// Codes without a case of their own fall through to the numeric text; for example -10, which the
// store's record and run writes return for an out-of-range block, becomes "Wire queue error -10".
std::string WireQueueResultText(int code) {
    switch (code) {
        case 0: return "Success";
        case kNoStream: return "No stream, or the queue is not open";
        case kNoBuffer: return "Allocating the creation buffer failed";
        case kWriteFailed: return "A write failed";
        case kReadFailed: return "Reading the queue failed";
        case kSeekFailed: return "A seek did not land where asked";
        case kTooLarge: return "The queue file would be too large";
        case kAborted: return "The creation was stopped";
        case kNotAQueue: return "Not a wire queue file";
        case kNoItem: return "No item given";
        case kBodyTooLong: return "The body does not fit into the body ring";
        case kIndexTooLong: return "The word index does not fit into the index ring";
        case kNoFreeSlot: return "Every slot is taken";
        case kNothingToDrop: return "There is no item left to drop";
        default: return "Wire queue error " + std::to_string(code);
    }
}

// ---- Creation ---------------------------------------------------------------

std::int64_t CreateWireQueue(pw::ByteStream* stream, std::int32_t slotCount, std::int32_t maxItemSize,
                             TWireQueueProgress progress, void* context) {
    // Ring blocks and file size are both derived from the raised count, so a request of 0 slots
    // still gets kMinSlots slots and rings to match.
    const std::int32_t n = std::max(slotCount, kMinSlots);
    const std::int64_t blocks = RingBlocksFor(n, maxItemSize);
    const std::int64_t total = WireQueueFileSize(n, blocks);
    // The size limit is checked before the stream, so an oversized request returns kTooLarge even
    // with a null stream, and nothing is written.
    if (total >= 2147483631) return kTooLarge;
    if (stream == nullptr) return kNoStream;
    // The trailing () zero-fills the 8192-byte buffer that every table is written from; nothrow
    // turns an allocation failure into kNoBuffer instead of an exception.
    std::unique_ptr<std::uint8_t[]> zeros(new (std::nothrow) std::uint8_t[8192]());
    if (!zeros) return kNoBuffer;

    // The first header written carries only the magic, with zero offsets and counts; it reserves
    // the space and is overwritten at the end, and a creation cut off before then leaves a slot
    // count of 0, which IsConsistent rejects.
    TWireQueueHeader header;
    header.SetU32(hdr::Magic, kMagic);
    std::int64_t done = 0;
    bool abort = false;
    // Runs after every write; the handler may set abort, and a false return makes the caller stop
    // with kAborted.
    auto report = [&]() {
        if (progress != nullptr) progress(context, done, total, 0, 0, abort);
        return !abort;
    };
    try {
        // The completed header is written back to this position at the end.
        const std::int64_t headerPos = stream->Position();
        if (headerPos < 0) return kSeekFailed;
        if (stream->Write(header.Data(), kHeaderSize) != kHeaderSize) return kWriteFailed;
        done += kHeaderSize;
        if (!report()) return kAborted;

        // Each table's offset field is set to the position where its zeros begin, so the header
        // points at the bytes actually written; offsets are stored as 32-bit values, so a position
        // past that range fails with kSeekFailed.
        auto writeZeros = [&](int offsetField, std::int64_t bytes) -> int {
            const std::int64_t at = stream->Position();
            if (at < 0 || at > std::numeric_limits<std::uint32_t>::max()) return kSeekFailed;
            header.SetU32(offsetField, static_cast<std::uint32_t>(at));
            while (bytes > 0) {
                // Chunks never exceed the 8192-byte buffer, and progress is reported after each
                // one, so an abort takes effect within 8 KB.
                const std::int64_t chunk = std::min<std::int64_t>(bytes, 8192);
                if (stream->Write(zeros.get(), chunk) != chunk) return kWriteFailed;
                bytes -= chunk;
                done += chunk;
                if (!report()) return kAborted;
            }
            return 0;
        };
        // The array order is the file order: id, info, text and extent tables, then the index
        // ring, then the body ring, each starting where the previous one ended.
        const std::pair<int, std::int64_t> tables[] = {
            {hdr::IdTableOffset, std::int64_t(kIdRecordSize) * n},
            {hdr::InfoTableOffset, std::int64_t(kInfoRecordSize) * n},
            {hdr::TextTableOffset, std::int64_t(kTextRecordSize) * n},
            {hdr::ExtentTableOffset, std::int64_t(kExtentRecordSize) * n},
            {hdr::IndexRingOffset, kIndexBlockSize * blocks},
            {hdr::BodyRingOffset, kBodyBlockSize * blocks},
        };
        // The first failing write stops creation and its code is returned; the bytes already
        // written stay in the stream.
        for (const auto& [field, bytes] : tables)
            if (int rc = writeZeros(field, bytes); rc != 0) return rc;
        header.SetI32(hdr::SlotCount, n);
        header.SetI32(hdr::IndexBlockCount, static_cast<std::int32_t>(blocks));
        header.SetI32(hdr::BodyBlockCount, static_cast<std::int32_t>(blocks));

        // Seeks back to the reserved header and rewrites it, now with every offset and count
        // filled in.
        if (stream->Seek(headerPos, pw::SeekOrigin::Beginning) != headerPos) return kSeekFailed;
        if (stream->Write(header.Data(), kHeaderSize) != kHeaderSize) return kWriteFailed;
    } catch (...) {
        // An exception from the stream or the progress handler becomes kAborted if the handler had
        // already asked to abort, otherwise kWriteFailed.
        return abort ? kAborted : kWriteFailed;
    }
    // done now counts the header plus every zeroed table and ring byte.
    return done;
}

namespace {

// Every creation failure becomes pw::EFileError naming the path and the reason, e.g. Cannot create
// the wire queue "q.dat". The file already exists.
[[noreturn]] void ThrowFileError(const std::string& path, const std::string& reason) {
    throw pw::EFileError("Cannot create the wire queue \"" + path + "\". " + reason);
}

// Syncs the folder itself so a new name in it is flushed; an empty folder means the current
// directory, and open or fsync failures are ignored.
void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Moves from to to unless to exists.
bool RenameNoReplace(const std::string& from, const std::string& to, int& err) {
    // With RENAME_NOREPLACE the kernel fails with EEXIST instead of replacing an existing to.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    err = errno;
    // Only EINVAL and ENOSYS, which mean the flag is not supported, fall back to link; any other
    // error, EEXIST included, is returned in err.
    if (err != EINVAL && err != ENOSYS) return false;
    // File systems without RENAME_NOREPLACE: link() refuses an existing name too.
    if (::link(from.c_str(), to.c_str()) != 0) {
        // err receives the link error, so the caller can still tell EEXIST from other failures.
        err = errno;
        return false;
    }
    ::unlink(from.c_str());
    return true;
}

}  // namespace

std::int64_t CreateWireQueueFile(const std::string& path, std::int32_t slotCount,
                                 std::int32_t maxItemSize, TWireQueueProgress progress, void* context) {
    // An empty path is refused before any file is touched.
    if (path.empty()) ThrowFileError(path, "No file name given.");
    struct stat st {};
    // lstat does not follow links, so a symbolic link at path, even a dangling one, counts as
    // existing.
    if (::lstat(path.c_str(), &st) == 0) ThrowFileError(path, "The file already exists.");
    // Created with the umask's mode: changing the umask to read it would race
    // with every other thread that creates a file.
    std::string temp;
    // The temporary name starts with path plus a dot, so it lives in the same folder and the final
    // rename stays within one file system; the descriptor only reserves the name.
    const int fd = pw::CreateUniqueFile(path + ".", "", pw::kCreateFileMode, temp);
    if (fd < 0) ThrowFileError(path, pw::SystemErrorText(errno));
    ::close(fd);
    // Until the rename succeeds, leaving this function by any throw unlinks the temporary file, so
    // a failed creation leaves nothing behind.
    struct TempGuard {
        std::string name;
        ~TempGuard() {
            if (!name.empty()) ::unlink(name.c_str());
        }
    } guard{temp};
    std::int64_t written = 0;
    {
        // The stream lives in its own block so it is flushed and closed before the rename.
        pw::FileStream file(temp, pw::FileOpenMode::ReadWrite);
        written = CreateWireQueue(&file, slotCount, maxItemSize, progress, context);
        // CreateWireQueue's negative code is turned into its text for the thrown message.
        if (written < 0) ThrowFileError(path, WireQueueResultText(static_cast<int>(written)) + ".");
        // Flush and Close results are checked too, so write errors that surface late still stop
        // the rename.
        if (!file.Flush()) ThrowFileError(path, pw::SystemErrorText(errno));
        if (!file.Close()) ThrowFileError(path, pw::SystemErrorText(errno));
    }
    int err = 0;
    // EEXIST here means path appeared after the lstat check; it gets the same message as that
    // check.
    if (!RenameNoReplace(temp, path, err))
        ThrowFileError(path, err == EEXIST ? "The file already exists." : pw::SystemErrorText(err));
    // The file now lives under path; clearing the name keeps the guard from touching the temporary
    // name again.
    guard.name.clear();
    // Syncing the folder makes the new directory entry durable along with the file.
    SyncFolder(pw::ExtractFilePath(path));
    return written;
}

// ---- TWireStreamUpdater ---------------------------------------------------------

int TWireStreamUpdater::Open(pw::ByteStream* stream) { return store_.Open(stream, 1); }

// Drops the store's header copy and caches; the stream itself stays open for its owner.
int TWireStreamUpdater::Close() { return store_.Close(); }

namespace {

// Free bytes run from head (where the next run is written) to tail (start of the oldest run).
// Equal head and tail is ambiguous, so the item count decides: no items means the whole ring is
// free, otherwise none. With 10 blocks, head 3 and tail 7, blocks 3 to 6 are free: 4 · blockSize.
std::int64_t FreeRingBytes(std::int32_t head, std::int32_t tail, std::int32_t blocks,
                           std::int32_t blockSize, std::int32_t itemCount) {
    if (blocks <= 0) return 0;
    if (head != tail) return Mod(std::int64_t(tail) - head, blocks) * blockSize;
    return itemCount == 0 ? std::int64_t(blocks) * blockSize : 0;
}

}  // namespace

// Reads the header copy, so the answer is only as current as the last Open, Refresh or in-memory
// change.
std::int64_t TWireStreamUpdater::FreeBodyBytes() const {
    if (!store_.IsOpen()) return 0;
    const auto& h = store_.Header();
    return FreeRingBytes(h.BodyHead(), h.BodyTail(), h.BodyBlocks(), kBodyBlockSize, h.ItemCount());
}

std::int64_t TWireStreamUpdater::FreeIndexBytes() const {
    if (!store_.IsOpen()) return 0;
    const auto& h = store_.Header();
    return FreeRingBytes(h.IndexHead(), h.IndexTail(), h.IndexBlocks(), kIndexBlockSize, h.ItemCount());
}

// Adding one block to each length covers the rounding of a run up to whole blocks: the head moves
// to the run's end block plus one, so even an empty body takes a block.
int TWireStreamUpdater::CanAppend(TWireTransferObject* item) {
    if (item == nullptr) return kNoItem;
    if (!store_.IsOpen()) return kNoStream;
    const auto& h = store_.Header();
    // Slots are checked first; a full slot table is reported as kNoFreeSlot even when the rings
    // also lack room.
    if (h.ItemCount() >= h.SlotCount()) return kNoFreeSlot;
    if (item->BodyLength() + kBodyBlockSize > FreeBodyBytes()) return kBodyTooLong;
    if (item->WordIndexLength() + kIndexBlockSize > FreeIndexBytes()) return kIndexTooLong;
    return 0;
}

// An empty queue offers the whole ring and CanAppend then asks for length plus one block, so an
// item passes exactly when its length is at most (blocks − 1) · block size; 200 body blocks allow
// a body of 199 blocks' worth.
int TWireStreamUpdater::CanEverFit(TWireTransferObject* item) {
    if (item == nullptr) return kNoItem;
    if (!store_.IsOpen()) return kNoStream;
    const auto& h = store_.Header();
    if (item->BodyLength() > (std::int64_t(h.BodyBlocks()) - 1) * kBodyBlockSize) return kBodyTooLong;
    if (item->WordIndexLength() > (std::int64_t(h.IndexBlocks()) - 1) * kIndexBlockSize)
        return kIndexTooLong;
    return 0;
}

// Drops the item at TailSlot, the oldest, by moving both ring tails and the tail slot past it.
int TWireStreamUpdater::RemoveOldest() {
    if (!store_.IsOpen()) return kNoStream;
    auto& h = store_.Header();
    if (h.ItemCount() <= 0) return kNothingToDrop;
    const std::int32_t n = h.SlotCount();
    const std::int32_t tail = h.TailSlot();
    // The extent record holds the end blocks of the item's body run at offset 4 and of its index
    // run at offset 16, as Append lays them out.
    const std::uint8_t* extent = store_.ExtentRecord(tail);
    if (extent == nullptr) return kReadFailed;
    const std::int32_t bodyEnd = pw::GetI32(extent + 4);
    const std::int32_t indexEnd = pw::GetI32(extent + 16);
    // Every field is checked before any header change, so a failed drop leaves the header copy
    // untouched.
    if (bodyEnd < 0 || bodyEnd >= h.BodyBlocks() || indexEnd < 0 || indexEnd >= h.IndexBlocks())
        return kReadFailed;
    // The tails move to the block after each run's end, wrapping; with 200 body blocks and bodyEnd
    // 199 the new tail is 0.
    h.SetI32(hdr::BodyTail, static_cast<std::int32_t>(Mod(std::int64_t(bodyEnd) + 1, h.BodyBlocks())));
    h.SetI32(hdr::IndexTail, static_cast<std::int32_t>(Mod(std::int64_t(indexEnd) + 1, h.IndexBlocks())));
    const std::int32_t newTail = static_cast<std::int32_t>(Mod(std::int64_t(tail) + 1, n));
    h.SetI32(hdr::TailSlot, newTail);
    // Reaching the head slot means the last item was dropped. Heads, tails, count and oldest id
    // restart at 0, so the rings start again at block 0 and an empty queue has OldestId 0 as
    // IsConsistent requires; LastId is kept so ids keep rising.
    if (newTail == h.HeadSlot()) {
        for (int field : {hdr::HeadSlot, hdr::TailSlot, hdr::ItemCount, hdr::IndexHead, hdr::IndexTail,
                          hdr::BodyHead, hdr::BodyTail, hdr::OldestId})
            h.SetI32(field, 0);
        h.SetF64(hdr::OldestDateTime, 0);
        h.SetF64(hdr::NewestDateTime, 0);
    } else {
        h.SetI32(hdr::ItemCount, h.ItemCount() - 1);
        // The new oldest date comes from the new tail's info record at offset 4, where Append
        // stores DateTime; if the record cannot be read, the previous date stays.
        if (const std::uint8_t* info = store_.InfoRecord(newTail))
            h.SetF64(hdr::OldestDateTime, pw::GetF64(info + 4));
        // Ids are consecutive along the ring, so the new tail holds the next id;
        // taking it from the count keeps the header consistent even when the
        // id record is damaged.
        h.SetI32(hdr::OldestId, h.OldestId() + 1);
    }
    // Only the copy is stamped; Append writes it to the file along with the rest of the header.
    h.SetF64(hdr::LastRemovalTime, pw::Now());
    return 0;
}

// The loop ends: once CanEverFit has passed, dropping every item leaves free slots and empty
// rings, in which CanAppend accepts such an item.
int TWireStreamUpdater::MakeRoom(TWireTransferObject* item) {
    if (item == nullptr) return kNoItem;
    if (!store_.IsOpen()) return kNoStream;
    if (int rc = CanEverFit(item); rc != 0) return rc;
    while (CanAppend(item) != 0)
        if (int rc = RemoveOldest(); rc != 0) return rc;
    return 0;
}

// With flushing off this gives no ordering between the steps of Append; an exception from Flush
// counts as a failed write.
int TWireStreamUpdater::Barrier() {
    if (!flush_) return 0;
    try {
        return store_.Stream()->Flush() ? 0 : kWriteFailed;
    } catch (...) {
        return kWriteFailed;
    }
}

int TWireStreamUpdater::Append(TWireTransferObject* item) {
    if (item == nullptr) return kNoItem;
    if (!store_.IsOpen()) return kNoStream;
    // The header is re-read first so changes by other writers since Open are seen; a moved or
    // invalid header fails with kReadFailed before anything is written.
    if (store_.Refresh() != 0) return kReadFailed;
    auto& h = store_.Header();
    // Every reason to refuse is checked before the first write, so a refused
    // append leaves the file as it was.
    if (h.LastId() == std::numeric_limits<std::int32_t>::max()) return kNoFreeSlot;

    // A changed count after MakeRoom is how Append tells that items were dropped.
    const std::int32_t countBefore = h.ItemCount();
    if (int rc = MakeRoom(item); rc != 0) return rc;
    if (int rc = CanAppend(item); rc != 0) return rc;
    if (h.ItemCount() != countBefore) {
        // The freed blocks and slots are about to be overwritten: the header on
        // disk must stop listing the dropped items first.
        if (int rc = store_.WriteHeader(); rc != 0) return rc;
        if (int rc = Barrier(); rc != 0) return rc;
    }

    // Layout: body start, end block and byte length at 0, 4, 8; index start, end block and length
    // at 12, 16, 20; RemoveOldest reads the two end blocks.
    std::uint8_t extent[kExtentRecordSize] = {};
    const std::string& body = item->GetBody();
    const std::int32_t bodyStart = h.BodyHead();
    // A negative result is one of the store's codes (-1, -10, -12, -5, -3) and is returned as it
    // is.
    const int bodyEnd = store_.WriteBodyRun(bodyStart, body);
    if (bodyEnd < 0) return bodyEnd;
    pw::PutI32(extent + 0, bodyStart);
    pw::PutI32(extent + 4, bodyEnd);
    pw::PutI32(extent + 8, static_cast<std::int32_t>(body.size()));
    // The next body run starts after this one's end block, wrapping; with 200 blocks and end 199
    // the head becomes 0.
    h.SetI32(hdr::BodyHead, static_cast<std::int32_t>(Mod(std::int64_t(bodyEnd) + 1, h.BodyBlocks())));

    const std::string& index = item->GetWordIndex();
    const std::int32_t indexStart = h.IndexHead();
    const int indexEnd = store_.WriteIndexRun(indexStart, index);
    // If this run fails, the body head in the copy has already moved, but the file's header does
    // not list the item, and the next Append's Refresh replaces the copy.
    if (indexEnd < 0) return indexEnd;
    pw::PutI32(extent + 12, indexStart);
    pw::PutI32(extent + 16, indexEnd);
    pw::PutI32(extent + 20, static_cast<std::int32_t>(index.size()));
    h.SetI32(hdr::IndexHead, static_cast<std::int32_t>(Mod(std::int64_t(indexEnd) + 1, h.IndexBlocks())));

    // Ids follow LastId, so items along the ring carry consecutive ids, which RemoveOldest and
    // IsConsistent rely on.
    const std::int32_t id = h.LastId() + 1;
    h.SetI32(hdr::LastId, id);

    std::uint8_t idRecord[kIdRecordSize];
    pw::PutI32(idRecord, id);
    std::uint8_t info[kInfoRecordSize];
    pw::PutU16(info + 0, item->Category);
    pw::PutU16(info + 2, item->Priority);
    pw::PutF64(info + 4, item->DateTime);
    // Zero-filled so bytes not covered by the three short strings are written as zeros.
    std::uint8_t text[kTextRecordSize] = {};
    PutShortString(text + kKeyWordsOffset, kKeyWordsCapacity, item->KeyWords());
    PutShortString(text + kSourceOffset, kSourceCapacity, item->Source());
    PutShortString(text + kVersionOffset, kVersionCapacity, item->Version());
    // The head slot is free: CanAppend confirmed there are fewer items than slots.
    const std::int32_t slot = h.HeadSlot();
    // Writing stops at the first failing record, and any failing code is reported as kWriteFailed.
    if (store_.PutIdRecord(slot, idRecord) != 0 || store_.PutInfoRecord(slot, info) != 0 ||
        store_.PutTextRecord(slot, text) != 0 || store_.PutExtentRecord(slot, extent) != 0)
        return kWriteFailed;

    h.SetI32(hdr::ItemCount, h.ItemCount() + 1);
    // The first item of an empty queue also becomes the oldest, refilling the fields RemoveOldest
    // zeroed.
    if (h.ItemCount() == 1) {
        h.SetF64(hdr::OldestDateTime, item->DateTime);
        h.SetI32(hdr::OldestId, id);
    }
    h.SetF64(hdr::NewestDateTime, item->DateTime);
    // Advancing the head keeps HeadSlot equal to (TailSlot + ItemCount) mod SlotCount, which
    // IsConsistent checks on the next read.
    h.SetI32(hdr::HeadSlot, static_cast<std::int32_t>(Mod(std::int64_t(slot) + 1, h.SlotCount())));
    h.SetF64(hdr::LastAppendTime, pw::Now());

    // Everything the new header lists must be on disk before the header is.
    if (int rc = Barrier(); rc != 0) return rc;
    const int rc = store_.WriteHeader();
    // The item receives its id only once the header listing it was written.
    if (rc == 0) item->Id = id;
    return rc;
}

// ---- Plain operations -------------------------------------------------------------

bool AppendToWireQueue(const std::string& fileName, TWireTransferObject* item, bool stamp) {
    // A missing file returns false before any stream is opened.
    if (item == nullptr || fileName.empty() || !pw::FileExists(fileName)) return false;
    try {
        // The item is changed before the append, so the stamp and the '?' defaults stay on it even
        // when the append fails.
        if (stamp) item->DateTime = pw::Now();
        if (item->Category == 0) item->Category = '?';
        if (item->Priority == 0) item->Priority = '?';
        pw::FileStream file(fileName, pw::FileOpenMode::ReadWrite);
        TWireStreamUpdater updater;
        // A stream that holds no valid queue fails here.
        if (updater.Open(&file) != 0) return false;
        const int rc = updater.Append(item);
        updater.Close();
        // Append returns 0 on success, so rc >= 0 means the item was appended; the file closes
        // when file leaves this block.
        return rc >= 0;
    } catch (...) {
        // Exceptions from opening the file or from the stream become false.
        return false;
    }
}

// The length is checked after each character, so a title can reach 65 characters, and a trailing
// space can remain: "  Hello\t\tworld\n" gives "Hello world ".
std::string WireQueueTitle(std::string_view text) {
    std::string title;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ') {
            if (!title.empty() && title.back() != ' ') title += ' ';
        } else if (c >= 33) {
            title += ch;
        }
        if (title.size() > 64) break;
    }
    return title;
}
