/*
 * Reads and writes a wire queue's structures through one byte stream. TWireStreamCache maps a
 * fixed-size record table or block ring at a base offset and keeps a window of consecutive records
 * in memory, loading around the requested record and updating the window on writes.
 * TWireQueueHeader::IsConsistent rejects headers whose tables overlap or leave the file, or whose
 * slot, ring and id fields contradict each other. TWireStoreStream checks the header at offset 0
 * on Open and builds six caches from its offsets, then serves record gets and puts, ring runs,
 * Refresh and WriteHeader; every access seeks first, since all caches share the stream's position.
 */
#include "wirequeue/wire_store_stream.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <iterator>

using namespace wirequeue;

// ---- TWireStreamCache --------------------------------------------------------

TWireStreamCache::TWireStreamCache(pw::ByteStream* stream, std::int64_t base, std::int32_t count,
                                   std::int32_t recordSize, std::int32_t capacity)
    : stream_(stream),
      base_(base),
      count_(std::max(count, 0)),
      size_(recordSize),
      capacity_(std::max(capacity, 1)),
      buffer_(static_cast<size_t>(capacity_ + 1) * static_cast<size_t>(recordSize)) {}

// A first_ of -1 marks an empty window.
bool TWireStreamCache::Contains(std::int32_t record) const {
    return first_ >= 0 && record >= first_ && record < first_ + length_;
}

// The bytes behind the returned pointer are replaced by the next Load of this cache.
const std::uint8_t* TWireStreamCache::Peek(std::int32_t record) const {
    if (!Contains(record)) return nullptr;
    return buffer_.data() + static_cast<size_t>(record - first_) * static_cast<size_t>(size_);
}

// The window leans toward the direction of travel: moving back it starts 3/4 of the capacity
// before the record, otherwise 1/4 before. With capacity 8 and 100 records, record 50 after a
// window at 60 loads 44..51, after one at 10 loads 48..55, and record 98 loads 92..99, since a
// window past the end is pulled back. Capacity 1 loads only the record.
bool TWireStreamCache::Load(std::int32_t record) {
    const std::int32_t oldFirst = first_;
    // Emptying first means a failed seek or read leaves no window rather than one mixing old and
    // partly read records.
    Invalidate();
    if (record < 0 || record >= count_) return false;
    std::int64_t s = record < oldFirst ? std::int64_t(record) - (std::int64_t(capacity_) * 3 / 4)
                                       : std::int64_t(record) - capacity_ / 4;
    s = std::max<std::int64_t>(s, 0);
    std::int64_t e = s + capacity_ - 1;
    if (e > count_ - 1) {
        e = count_ - 1;
        s = std::max<std::int64_t>(std::int64_t(count_) - capacity_, 0);
    }
    // At most capacity records are read, within the buffer's room for capacity + 1.
    const std::int64_t bytes = (e - s + 1) * size_;
    try {
        const std::int64_t at = base_ + s * size_;
        if (stream_->Seek(at, pw::SeekOrigin::Beginning) != at) return false;
        if (stream_->Read(buffer_.data(), bytes) != bytes) return false;
    } catch (...) {
        return false;
    }
    // The window is set only after the whole read succeeded.
    first_ = static_cast<std::int32_t>(s);
    length_ = static_cast<std::int32_t>(e - s + 1);
    return true;
}

// Served from the window when possible, else after one Load; null when the record is out of range
// or the read fails.
const std::uint8_t* TWireStreamCache::Get(std::int32_t record) {
    if (const auto* p = Peek(record)) return p;
    if (!Load(record)) return nullptr;
    return Peek(record);
}

// Writes through to the stream and also into the window when it holds the record, so a later Get
// returns the new bytes; -10 out of range, -5 seek, -3 write.
int TWireStreamCache::WriteRecord(std::int32_t record, const std::uint8_t* bytes) {
    if (record < 0 || record >= count_) return -10;
    try {
        const std::int64_t at = base_ + std::int64_t(record) * size_;
        if (stream_->Seek(at, pw::SeekOrigin::Beginning) != at) return -5;
        if (stream_->Write(bytes, size_) != size_) return -3;
    } catch (...) {
        return -3;
    }
    if (Contains(record))
        std::memcpy(buffer_.data() + static_cast<size_t>(record - first_) * size_, bytes,
                    static_cast<size_t>(size_));
    return 0;
}

// A run starts at a block and may wrap to the ring's start, filling at most the whole ring (-12
// beyond). With 10 blocks of 512 bytes, start 8 and 1500 bytes, 1024 bytes go to blocks 8 and 9,
// then 476 to the ring's start.
int TWireStreamCache::WriteRun(std::int32_t record, const void* bytes, std::int64_t length) {
    if (record < 0 || record >= count_) return -10;
    const std::int64_t ringBytes = std::int64_t(count_) * size_;
    if (length < 0 || length > ringBytes) return -12;
    // The window may hold blocks the run overwrites; it is emptied rather than
    // left stale.
    Invalidate();
    const auto* in = static_cast<const std::uint8_t*>(bytes);
    std::int64_t offset = std::int64_t(record) * size_;  // relative to base
    std::int64_t left = length;
    try {
        while (left > 0) {
            // Each chunk ends at the data's end or the ring's end, and the offset wraps to 0 after
            // the last block.
            const std::int64_t n = std::min(left, ringBytes - offset);
            if (stream_->Seek(base_ + offset, pw::SeekOrigin::Beginning) != base_ + offset) return -5;
            if (stream_->Write(in, n) != n) return -3;
            in += n;
            left -= n;
            offset += n;
            if (offset >= ringBytes) offset = 0;
        }
    } catch (...) {
        return -3;
    }
    // The end block comes from RingEndBlock with start, length, block size and count, not from the
    // loop; a length of 0 writes nothing.
    return RingEndBlock(record, length, size_, count_);
}

void TWireStreamCache::Invalidate() {
    first_ = -1;
    length_ = 0;
}

// ---- TWireQueueHeader ----------------------------------------------------------

bool TWireQueueHeader::IsConsistent(std::int64_t fileSize) const {
    if (Magic() != kMagic) return false;
    const std::int64_t n = SlotCount();
    const std::int64_t bi = IndexBlocks();
    const std::int64_t bb = BodyBlocks();
    // Counts are held as 64-bit values so the table sizes below cannot overflow.
    if (n < 1 || bi < 1 || bb < 1) return false;
    // Every table lies after the header and inside the file, and no two share
    // a byte: a table inside another would let one record's write change
    // another record, so an append could report success for an item that
    // does not read back.
    struct Extent {
        std::int64_t begin, bytes;
    };
    const Extent tables[] = {
        {U32(hdr::IdTableOffset), n * kIdRecordSize},
        {U32(hdr::InfoTableOffset), n * kInfoRecordSize},
        {U32(hdr::TextTableOffset), n * kTextRecordSize},
        {U32(hdr::ExtentTableOffset), n * kExtentRecordSize},
        {U32(hdr::IndexRingOffset), bi * kIndexBlockSize},
        {U32(hdr::BodyRingOffset), bb * kBodyBlockSize},
    };
    // Each table must begin after the header and end within the file.
    for (const Extent& t : tables)
        if (t.begin < kHeaderSize || t.begin + t.bytes > fileSize) return false;
    // Tables are half-open ranges: [100,200) and [200,300) share no byte because 200 < 200 fails,
    // so adjacent tables pass.
    for (size_t i = 0; i < std::size(tables); ++i)
        for (size_t j = i + 1; j < std::size(tables); ++j) {
            const std::int64_t a0 = tables[i].begin, a1 = a0 + tables[i].bytes;
            const std::int64_t b0 = tables[j].begin, b1 = b0 + tables[j].bytes;
            if (a0 < b1 && b0 < a1) return false;
        }
    const std::int64_t head = HeadSlot(), tail = TailSlot(), count = ItemCount();
    if (head < 0 || head >= n || tail < 0 || tail >= n || count < 0 || count > n) return false;
    // Live slots run from tail for count slots up to head: n 100, tail 98, count 5 gives head 3; a
    // full queue has head equal to tail.
    if (Mod(tail + count, n) != head) return false;
    // Ring positions must name a block inside their ring.
    auto inRing = [](std::int64_t v, std::int64_t blocks) { return v >= 0 && v < blocks; };
    if (!inRing(IndexHead(), bi) || !inRing(IndexTail(), bi) || !inRing(BodyHead(), bb) ||
        !inRing(BodyTail(), bb))
        return false;
    const std::int64_t oldest = OldestId(), last = LastId();
    if (last < 0) return false;
    // An empty queue must have OldestId 0; otherwise ids are consecutive, so oldest 7 with 3 items
    // needs LastId 9.
    if (count == 0) return oldest == 0;
    return oldest >= 1 && last - oldest + 1 == count;
}

// ---- TWireStoreStream ----------------------------------------------------------

bool TWireStoreStream::ReadHeader(TWireQueueHeader& into) {
    // The header is always read from offset 0 and checked against the stream's current size.
    if (stream_->Seek(0, pw::SeekOrigin::Beginning) != 0) return false;
    if (stream_->Read(into.Data(), kHeaderSize) != kHeaderSize) return false;
    return into.IsConsistent(stream_->Size());
}

// Close first drops any previous caches; capacity is at least 1, and status_ keeps the result.
int TWireStoreStream::Open(pw::ByteStream* stream, std::int32_t capacity) {
    Close();
    capacity_ = std::max<std::int32_t>(capacity, 1);
    if (stream == nullptr) return status_ = -1;
    try {
        stream_ = stream;
        TWireQueueHeader header;
        // stream_ is cleared again so a stream without a valid queue leaves nothing open.
        if (!ReadHeader(header)) {
            stream_ = nullptr;
            return status_ = -9;
        }
        // The header is kept only after it passed the checks.
        header_ = header;
        const std::int32_t n = header_.SlotCount();
        // Each cache spans SlotCount records or its ring's block count at the offset from the
        // header, and all share the one stream.
        idTable_ = std::make_unique<TWireStreamCache>(stream, header_.U32(hdr::IdTableOffset), n,
                                                      kIdRecordSize, capacity_);
        infoTable_ = std::make_unique<TWireStreamCache>(stream, header_.U32(hdr::InfoTableOffset), n,
                                                        kInfoRecordSize, capacity_);
        textTable_ = std::make_unique<TWireStreamCache>(stream, header_.U32(hdr::TextTableOffset), n,
                                                        kTextRecordSize, capacity_);
        extentTable_ = std::make_unique<TWireStreamCache>(stream, header_.U32(hdr::ExtentTableOffset),
                                                          n, kExtentRecordSize, capacity_);
        indexRing_ = std::make_unique<TWireStreamCache>(stream, header_.U32(hdr::IndexRingOffset),
                                                        header_.IndexBlocks(), kIndexBlockSize, capacity_);
        bodyRing_ = std::make_unique<TWireStreamCache>(stream, header_.U32(hdr::BodyRingOffset),
                                                       header_.BodyBlocks(), kBodyBlockSize, capacity_);
    } catch (...) {
        // Any exception, including one thrown while reading the header, resets everything and
        // returns -2.
        FreeCaches();
        header_.Clear();
        stream_ = nullptr;
        return status_ = -2;
    }
    return status_ = 0;
}

void TWireStoreStream::FreeCaches() {
    idTable_.reset();
    infoTable_.reset();
    textTable_.reset();
    extentTable_.reset();
    indexRing_.reset();
    bodyRing_.reset();
}

// Always 0; the stream is only forgotten, not closed.
int TWireStoreStream::Close() {
    stream_ = nullptr;
    header_.Clear();
    FreeCaches();
    return 0;
}

// Re-reads and checks the header; -4 on any failure, leaving the old copy in place.
int TWireStoreStream::Refresh() {
    if (!IsOpen()) return -4;
    TWireQueueHeader fresh;
    try {
        if (!ReadHeader(fresh)) return -4;
    } catch (...) {
        return -4;
    }
    // The caches were laid out from the header read at Open; a header that now
    // places the tables elsewhere is not the queue that was opened.
    static constexpr int kGeometry[] = {hdr::IdTableOffset, hdr::InfoTableOffset, hdr::TextTableOffset,
                                        hdr::ExtentTableOffset, hdr::SlotCount, hdr::IndexRingOffset,
                                        hdr::IndexBlockCount, hdr::BodyRingOffset, hdr::BodyBlockCount};
    // Fields are compared as raw 32-bit values, the counts included.
    for (int field : kGeometry)
        if (fresh.U32(field) != header_.U32(field)) return -4;
    header_ = fresh;
    // Other writers may have changed records, so every window is emptied.
    for (auto* cache : {idTable_.get(), infoTable_.get(), textTable_.get(), extentTable_.get(),
                        indexRing_.get(), bodyRing_.get()})
        cache->Invalidate();
    return 0;
}

// Writes the in-memory copy at offset 0 as it stands, without checking it.
int TWireStoreStream::WriteHeader() {
    if (!IsOpen()) return -1;
    try {
        if (stream_->Seek(0, pw::SeekOrigin::Beginning) != 0) return -5;
        if (stream_->Write(header_.Data(), kHeaderSize) != kHeaderSize) return -3;
    } catch (...) {
        return -3;
    }
    return 0;
}

// Null when the store is not open or the cache is missing.
const std::uint8_t* TWireStoreStream::Get(const std::unique_ptr<TWireStreamCache>& cache,
                                          std::int32_t record) {
    if (!IsOpen() || !cache) return nullptr;
    return cache->Get(record);
}

// -1 when the store is not open or the cache is missing, else the cache's write code.
int TWireStoreStream::Put(const std::unique_ptr<TWireStreamCache>& cache, std::int32_t record,
                          const std::uint8_t* bytes) {
    if (!IsOpen() || !cache) return -1;
    return cache->WriteRecord(record, bytes);
}

// Writes text as a run from startBlock and returns the run's end block or a negative code.
int TWireStoreStream::WriteBodyRun(std::int32_t startBlock, std::string_view text) {
    if (!IsOpen()) return -1;
    return bodyRing_->WriteRun(startBlock, text.data(), static_cast<std::int64_t>(text.size()));
}

int TWireStoreStream::WriteIndexRun(std::int32_t startBlock, std::string_view text) {
    if (!IsOpen()) return -1;
    return indexRing_->WriteRun(startBlock, text.data(), static_cast<std::int64_t>(text.size()));
}
