/*
 * Gives random access to an audio list file made of a header, an order table of slot numbers and
 * four per-slot record tables, with each table read through its own window cache.
 * TAudioListStreamCache holds a run of consecutive records of one table in a buffer. When a
 * requested slot falls outside that run it reloads the window, and it writes records straight to
 * the file while patching any cached copy. TAudioListStream reads and checks the header and order
 * table on Open and Reload, builds one cache per table from the header's offsets, and writes the
 * header and order table back on request. TAudioListStreamReader walks entries by position through
 * the order table and keeps its own copy of the selected clip record, so its fields stay readable
 * after later cache calls.
 */
#include "audio/audio_list_stream.h"

#include <algorithm>

#include "platform/little_endian.h"

using namespace audiolist;

// ---- TAudioListStreamCache ----------------------------------------------------

TAudioListStreamCache::TAudioListStreamCache(pw::FileStream* stream, std::uint32_t tableOffset,
                                             std::int32_t recordCount, std::int32_t recordSize,
                                             std::int32_t windowSize)
    : stream_(stream),
      tableOffset_(tableOffset),
      recordCount_(recordCount),
      recordSize_(recordSize),
      windowSize_(std::max(windowSize, 1)),
      buffer_(static_cast<size_t>(recordSize) * (static_cast<size_t>(windowSize_) + 1), 0) {}

// first_ of -1 makes every range test in Get and Put fail, so the next Get reloads from the file
// even though the buffer still holds the old bytes.
void TAudioListStreamCache::Invalidate() {
    first_ = -1;
    count_ = 0;
}

// On any failure the cache is left invalidated and false is returned, so a failed reload never
// leaves a window describing bytes that were not read.
bool TAudioListStreamCache::Load(std::int32_t a) {
    if (a < 0 || a >= recordCount_ || !stream_) return false;
    // The old first slot must be taken before Invalidate clears it, because it decides which way
    // the window moves.
    const std::int32_t oldFirst = first_;
    Invalidate();
    const std::int32_t w = windowSize_;
    // Moving forward places slot a near the window's start, and moving back places it near the
    // end, so a walk in either direction keeps hitting the window. With w = 8 and a = 20, forward
    // gives start 18 (window 18..25) and backward gives start 14 (window 14..21). A first load has
    // oldFirst -1 and counts as forward.
    std::int32_t start = (a < oldFirst) ? a - (3 * w) / 4 : a - w / 4;
    start = std::max(start, 0);
    std::int32_t end = start + w - 1;
    // Near the table's end the window slides back to stay full. With recordCount_ 30, w 8 and
    // start 26, end becomes 29 and start becomes 22, and slot a stays inside. A table shorter than
    // the window starts at 0 and holds every record.
    if (end >= recordCount_) {
        end = recordCount_ - 1;
        start = std::max(0, recordCount_ - w);
    }
    try {
        // Computed in 64 bits so that slot times record size cannot overflow 32-bit arithmetic on
        // large tables.
        const std::int64_t offset = static_cast<std::int64_t>(tableOffset_) +
                                    static_cast<std::int64_t>(start) * recordSize_;
        // A short seek, a short read or an exception returns false with first_ still -1; first_
        // and count_ are set only after the whole window is in the buffer.
        if (stream_->Seek(offset, pw::SeekOrigin::Beginning) != offset) return false;
        const std::int64_t bytes = static_cast<std::int64_t>(end - start + 1) * recordSize_;
        if (stream_->Read(buffer_.data(), bytes) != bytes) return false;
    } catch (...) {
        return false;
    }
    first_ = start;
    count_ = end - start + 1;
    return true;
}

const unsigned char* TAudioListStreamCache::Get(std::int32_t slot) {
    if (slot < 0 || slot >= recordCount_) return nullptr;
    // A hit costs no file access; a miss reloads the window around the slot, which can move the
    // bytes behind pointers returned earlier.
    if (first_ < 0 || slot < first_ || slot >= first_ + count_) {
        if (!Load(slot)) return nullptr;
    }
    return buffer_.data() + static_cast<size_t>(slot - first_) * recordSize_;
}

// Each record is written straight to the file at its slot's offset. When the slot lies in the
// window, the record is first copied into the buffer so that later Gets see the new bytes without
// a reload.
int TAudioListStreamCache::Put(std::int32_t slot, const unsigned char* record) {
    if (slot < 0 || slot >= recordCount_) return -10;
    try {
        const std::int64_t offset =
            static_cast<std::int64_t>(tableOffset_) + static_cast<std::int64_t>(slot) * recordSize_;
        if (stream_->Seek(offset, pw::SeekOrigin::Beginning) != offset) return -5;
        if (first_ >= 0 && slot >= first_ && slot < first_ + count_) {
            unsigned char* cached =
                buffer_.data() + static_cast<size_t>(slot - first_) * recordSize_;
            // The record may be the very pointer Get returned for this slot, in which case copying
            // it onto itself is skipped.
            if (cached != record) std::copy_n(record, recordSize_, cached);
        }
        if (stream_->Write(record, recordSize_) != recordSize_) {
            Invalidate();  // the file and the cache may differ now
            return -3;
        }
    } catch (...) {
        // The window is dropped here as well, because the cached copy may already hold bytes the
        // file did not take.
        Invalidate();
        return -3;
    }
    return 0;
}

// ---- TAudioListStream ----------------------------------------------------------

int TAudioListStream::ReadHeaderAndOrder(int readFailure) {
    // Clearing the reason first leaves it empty after a successful read, since only the refusals
    // below set it. readFailure lets Open report read errors as -9 and Reload report them as -4.
    invalidReason_.clear();
    if (stream_->Seek(0, pw::SeekOrigin::Beginning) != 0) return readFailure;
    if (stream_->Read(header_.Data(), kHeaderSize) != kHeaderSize) {
        invalidReason_ = "the header is short";
        return readFailure;
    }
    if (header_.Magic() != kMagic) {
        invalidReason_ = "wrong magic";
        return readFailure;
    }
    // ValidateHeader compares the header with the file's size and fills invalidReason_; any
    // nonzero code it gives is returned unchanged.
    if (int rc = ValidateHeader(header_, stream_->Size(), &invalidReason_); rc != 0) return rc;
    const std::int32_t capacity = header_.Capacity();
    // The table is sized to capacity plus 4 and zero-filled, so even a list with no entries has a
    // non-empty order_ and OrderTable does not return null.
    order_.assign(static_cast<size_t>(capacity) + 4, 0);
    const std::int32_t count = header_.EntryCount();
    if (count > 0) {
        const std::int64_t offset = header_.OrderTableOffset();
        if (stream_->Seek(offset, pw::SeekOrigin::Beginning) != offset) return -4;
        // On disk each order entry is a two-byte little-endian slot number. Only the first
        // EntryCount entries are read, and the rest of order_ stays 0.
        std::vector<unsigned char> raw(static_cast<size_t>(count) * 2);
        if (stream_->Read(raw.data(), static_cast<std::int64_t>(raw.size())) !=
            static_cast<std::int64_t>(raw.size())) {
            invalidReason_ = "the order table is short";
            return -4;
        }
        for (std::int32_t i = 0; i < count; ++i) order_[i] = pw::GetU16(raw.data() + 2 * i);
        if (int rc = ValidateOrderTable(order_.data(), count, capacity, &invalidReason_); rc != 0)
            return rc;
    }
    return 0;
}

int TAudioListStream::Open(pw::FileStream* stream, std::int32_t windowSize) {
    // Closing first makes a reopen drop the previous list's caches and reason. The stream is only
    // referenced, and Close just sets the pointer to null.
    Close();
    if (!stream) return -1;
    try {
        stream_ = stream;
        windowSize_ = std::max(windowSize, 1);
        int rc = ReadHeaderAndOrder(-9);
        if (rc != 0) {
            // Close clears invalidReason_, so the reason is saved across the call and restored for
            // InvalidReason to report.
            const std::string reason = invalidReason_;
            Close();
            invalidReason_ = reason;
            return rc;
        }
        const std::int32_t cap = header_.Capacity();
        // Each cache covers capacity records, one per slot, whether or not the slot is in the
        // order table. The id cache loads 16 times as many records per window as the others.
        idCache_ = std::make_unique<TAudioListStreamCache>(stream, header_.IdTableOffset(), cap,
                                                           kIdRecordSize, 16 * windowSize_);
        clipCache_ = std::make_unique<TAudioListStreamCache>(stream, header_.ClipTableOffset(), cap,
                                                             kClipRecordSize, windowSize_);
        infoCache_ = std::make_unique<TAudioListStreamCache>(stream, header_.InfoTableOffset(), cap,
                                                             kInfoRecordSize, windowSize_);
        descriptionCache_ = std::make_unique<TAudioListStreamCache>(
            stream, header_.DescriptionTableOffset(), cap, kDescriptionRecordSize, windowSize_);
        return 0;
    } catch (...) {
        Close();
        return -2;
    }
}

// shrink_to_fit releases the order table's memory, and the empty order_ is what makes OrderTable
// return null after Close.
void TAudioListStream::Close() {
    stream_ = nullptr;
    header_.Zero();
    order_.clear();
    order_.shrink_to_fit();
    idCache_.reset();
    clipCache_.reset();
    infoCache_.reset();
    descriptionCache_.reset();
    invalidReason_.clear();
}

int TAudioListStream::Reload() {
    if (!stream_) return -4;
    try {
        // The capacity and the four offsets are saved before the header is re-read, so they can be
        // compared with the new ones.
        const std::int32_t oldCapacity = header_.Capacity();
        const std::uint32_t offsets[4] = {header_.IdTableOffset(), header_.ClipTableOffset(),
                                          header_.InfoTableOffset(),
                                          header_.DescriptionTableOffset()};
        int rc = ReadHeaderAndOrder(-4);
        if (rc != 0) return rc;
        // Another program may have moved the tables: the caches follow the header.
        const std::uint32_t now[4] = {header_.IdTableOffset(), header_.ClipTableOffset(),
                                      header_.InfoTableOffset(), header_.DescriptionTableOffset()};
        const std::int32_t cap = header_.Capacity();
        // If the layout changed, the caches are rebuilt at the new offsets and size. Otherwise
        // they are only emptied, so records written since the last read are fetched fresh.
        if (cap != oldCapacity || !std::equal(offsets, offsets + 4, now)) {
            idCache_ = std::make_unique<TAudioListStreamCache>(stream_, now[0], cap, kIdRecordSize,
                                                               16 * windowSize_);
            clipCache_ = std::make_unique<TAudioListStreamCache>(stream_, now[1], cap,
                                                                 kClipRecordSize, windowSize_);
            infoCache_ = std::make_unique<TAudioListStreamCache>(stream_, now[2], cap,
                                                                 kInfoRecordSize, windowSize_);
            descriptionCache_ = std::make_unique<TAudioListStreamCache>(
                stream_, now[3], cap, kDescriptionRecordSize, windowSize_);
        } else {
            idCache_->Invalidate();
            clipCache_->Invalidate();
            infoCache_->Invalidate();
            descriptionCache_->Invalidate();
        }
        return 0;
    } catch (...) {
        return -4;
    }
}

int TAudioListStream::WriteHeader() {
    if (!stream_) return -1;
    try {
        if (header_.Magic() != kMagic) return -9;  // a list with a wrong magic is never written
        if (stream_->Seek(0, pw::SeekOrigin::Beginning) != 0) return -5;
        if (stream_->Write(header_.Data(), kHeaderSize) != kHeaderSize) return -3;
        return 0;
    } catch (...) {
        return -3;
    }
}

// Writes the first EntryCount entries as two-byte little-endian slot numbers at the header's
// order-table offset; entries past the count stay only in memory.
int TAudioListStream::WriteOrderTable() {
    if (!stream_) return -1;
    try {
        if (order_.empty()) return -3;
        const std::int32_t count = header_.EntryCount();
        // Checking the count against capacity keeps the loop below within order_, which holds
        // capacity plus 4 entries.
        if (count < 0 || count > header_.Capacity()) return -3;
        const std::int64_t offset = header_.OrderTableOffset();
        if (stream_->Seek(offset, pw::SeekOrigin::Beginning) != offset) return -5;
        std::vector<unsigned char> raw(static_cast<size_t>(count) * 2);
        for (std::int32_t i = 0; i < count; ++i) pw::PutU16(raw.data() + 2 * i, order_[i]);
        // With no entries the seek still happens, nothing is written, and 0 is returned.
        if (count == 0) return 0;
        if (stream_->Write(raw.data(), static_cast<std::int64_t>(raw.size())) !=
            static_cast<std::int64_t>(raw.size())) {
            return -3;
        }
        return 0;
    } catch (...) {
        return -3;
    }
}

const unsigned char* TAudioListStream::IdRecord(std::int32_t slot) {
    // All four getters return null once Close has reset the caches.
    return idCache_ ? idCache_->Get(slot) : nullptr;
}
const unsigned char* TAudioListStream::ClipRecord(std::int32_t slot) {
    return clipCache_ ? clipCache_->Get(slot) : nullptr;
}
const unsigned char* TAudioListStream::InfoRecord(std::int32_t slot) {
    return infoCache_ ? infoCache_->Get(slot) : nullptr;
}
const unsigned char* TAudioListStream::DescriptionRecord(std::int32_t slot) {
    return descriptionCache_ ? descriptionCache_->Get(slot) : nullptr;
}
void TAudioListStream::PutIdRecord(std::int32_t slot, const unsigned char* record) {
    // The put methods return nothing: the cache's code, or -1 when not open, is kept for
    // LastWriteResult, which callers read right after each put.
    lastWrite_ = idCache_ ? idCache_->Put(slot, record) : -1;
}
void TAudioListStream::PutClipRecord(std::int32_t slot, const unsigned char* record) {
    lastWrite_ = clipCache_ ? clipCache_->Put(slot, record) : -1;
}
void TAudioListStream::PutInfoRecord(std::int32_t slot, const unsigned char* record) {
    lastWrite_ = infoCache_ ? infoCache_->Put(slot, record) : -1;
}
void TAudioListStream::PutDescriptionRecord(std::int32_t slot, const unsigned char* record) {
    lastWrite_ = descriptionCache_ ? descriptionCache_->Put(slot, record) : -1;
}

// ---- TAudioListStreamReader ---------------------------------------------------

int TAudioListStreamReader::Open(pw::FileStream* stream, std::int32_t windowSize) {
    Close();
    // Close first resets the position and the clip copy; open_ then records whether the list
    // opened.
    int rc = list_.Open(stream, windowSize);
    open_ = rc == 0;
    return rc;
}

void TAudioListStreamReader::Close() {
    list_.Close();
    position_ = -1;
    clipFetched_ = false;
    open_ = false;
}

int TAudioListStreamReader::Select(std::int32_t position) {
    if (position < 0) return -11;
    if (position >= Count()) return -16;
    // Moving to a new position drops the clip copy, so the next field read fetches that entry's
    // clip record. Selecting the same position again keeps the copy.
    if (position != position_) {
        position_ = position;
        clipFetched_ = false;
    }
    return 0;
}

// The position is mapped to a slot through the order table, and the slot is combined with the
// 32-bit counter in its id record to form the clip id. Returns 0 when nothing valid is selected or
// the id record cannot be read.
std::int32_t TAudioListStreamReader::Id() {
    if (!open_ || position_ < 0 || position_ >= Count()) return 0;
    const std::int32_t slot = list_.OrderTable()[position_];
    const unsigned char* rec = list_.IdRecord(slot);
    if (!rec) return 0;
    return MakeClipId(static_cast<std::uint32_t>(slot), pw::GetU32(rec));
}

const unsigned char* TAudioListStreamReader::SelectedClip() {
    if (!open_ || position_ < 0 || position_ >= Count()) return nullptr;
    // The record is copied into clip_ because the cache pointer can be moved by any later Get.
    // Name, LengthMs and FormatCode then read this copy without touching the file again.
    if (!clipFetched_) {
        const unsigned char* rec = list_.ClipRecord(list_.OrderTable()[position_]);
        if (!rec) return nullptr;
        clip_.assign(rec, rec + kClipRecordSize);
        clipFetched_ = true;
    }
    return clip_.data();
}

std::string TAudioListStreamReader::Name() {
    const unsigned char* rec = SelectedClip();
    return rec ? GetShortString(rec + kClipName, kNameCapacity) : std::string();
}

std::int32_t TAudioListStreamReader::LengthMs() {
    const unsigned char* rec = SelectedClip();
    return rec ? pw::GetI32(rec + kClipLengthMs) : 0;
}

std::int32_t TAudioListStreamReader::FormatCode() {
    const unsigned char* rec = SelectedClip();
    return rec ? rec[kClipFormatCode] : 0;
}

std::string TAudioListStreamReader::FileName(const std::string& listPath) {
    const std::int32_t id = Id();
    // An Id of 0 means no readable entry is selected, so no path is built.
    if (id == 0) return "";
    return ResolveAudioFolder(listPath, list_.Header().AudioFolder()) + ClipBaseName(id) +
           FormatCodeExtension(FormatCode());
}

bool TAudioListStreamReader::Fetch(TAudioClipTransferObject& clip) {
    // Clearing first means a failure leaves clip empty. The info and description records may be
    // null and are passed on as they are, and the result is true only when the clip and info
    // records were both read.
    clip.Clear();
    const unsigned char* c = SelectedClip();
    if (!c) return false;
    const std::int32_t slot = list_.OrderTable()[position_];
    clip.Id = Id();
    clip.FromClipRecord(c);
    const unsigned char* info = list_.InfoRecord(slot);
    clip.FromInfoRecord(info);
    clip.FromDescriptionRecord(list_.DescriptionRecord(slot));
    return info != nullptr;
}
