#pragma once
// Record-level access to an open wire queue file: a copy of the header and one
// read window per table. The store neither appends nor removes items and does
// not interpret records; it never opens, closes or frees the stream it is given.
//
// No operation throws: stream errors become the result codes below.

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/bytestream.h"
#include "wirequeue/wire_queue_format.h"

// A read window over one table of fixed-size records.
class TWireStreamCache {
public:
    TWireStreamCache(pw::ByteStream* stream, std::int64_t base, std::int32_t count,
                     std::int32_t recordSize, std::int32_t capacity);

    bool Contains(std::int32_t record) const;
    // The record's bytes in the window, or nullptr.
    const std::uint8_t* Peek(std::int32_t record) const;
    // Fills the window around the record; false (window empty) if the record is
    // outside the table or the read fails.
    bool Load(std::int32_t record);
    // Peek, else Load and Peek. Valid until the next Load.
    const std::uint8_t* Get(std::int32_t record);
    // One record at base + record·size: 0, -10 (outside the table), -5 (seek), -3 (write).
    int WriteRecord(std::int32_t record, const std::uint8_t* bytes);
    // A byte run into the table used as a ring: the record just past the run, or
    // -10 (start outside), -12 (longer than the table), -5, -3.
    int WriteRun(std::int32_t record, const void* bytes, std::int64_t length);
    void Invalidate();

    std::int64_t Base() const { return base_; }
    std::int32_t Count() const { return count_; }
    std::int32_t RecordSize() const { return size_; }
    std::int32_t Capacity() const { return capacity_; }
    std::int32_t WindowFirst() const { return first_; }
    std::int32_t WindowLength() const { return length_; }

private:
    pw::ByteStream* stream_;
    std::int64_t base_;
    std::int32_t count_;
    std::int32_t size_;
    std::int32_t capacity_;
    std::int32_t first_ = -1;
    std::int32_t length_ = 0;
    std::vector<std::uint8_t> buffer_;
};

// The header copy with named field access.
class TWireQueueHeader {
public:
    TWireQueueHeader() { bytes_.fill(0); }
    std::uint8_t* Data() { return bytes_.data(); }
    const std::uint8_t* Data() const { return bytes_.data(); }
    void Clear() { bytes_.fill(0); }

    std::int32_t I32(int offset) const { return pw::GetI32(bytes_.data() + offset); }
    std::uint32_t U32(int offset) const { return pw::GetU32(bytes_.data() + offset); }
    double F64(int offset) const { return pw::GetF64(bytes_.data() + offset); }
    void SetI32(int offset, std::int32_t v) { pw::PutI32(bytes_.data() + offset, v); }
    void SetU32(int offset, std::uint32_t v) { pw::PutU32(bytes_.data() + offset, v); }
    void SetF64(int offset, double v) { pw::PutF64(bytes_.data() + offset, v); }

    std::uint32_t Magic() const { return U32(wirequeue::hdr::Magic); }
    std::int32_t OldestId() const { return I32(wirequeue::hdr::OldestId); }
    std::int32_t LastId() const { return I32(wirequeue::hdr::LastId); }
    std::int32_t HeadSlot() const { return I32(wirequeue::hdr::HeadSlot); }
    std::int32_t TailSlot() const { return I32(wirequeue::hdr::TailSlot); }
    std::int32_t SlotCount() const { return I32(wirequeue::hdr::SlotCount); }
    std::int32_t ItemCount() const { return I32(wirequeue::hdr::ItemCount); }
    std::int32_t IndexBlocks() const { return I32(wirequeue::hdr::IndexBlockCount); }
    std::int32_t IndexHead() const { return I32(wirequeue::hdr::IndexHead); }
    std::int32_t IndexTail() const { return I32(wirequeue::hdr::IndexTail); }
    std::int32_t BodyBlocks() const { return I32(wirequeue::hdr::BodyBlockCount); }
    std::int32_t BodyHead() const { return I32(wirequeue::hdr::BodyHead); }
    std::int32_t BodyTail() const { return I32(wirequeue::hdr::BodyTail); }

    // Whether the header describes a queue that fits a file of fileSize bytes:
    // magic, N and B at least 1, every table and ring after the header,
    // inside the file and apart from the others, slot and block positions in range, the item count 0 to N
    // with the head slot that many slots past the tail, and the ids matching
    // the count.
    bool IsConsistent(std::int64_t fileSize) const;

private:
    std::array<std::uint8_t, wirequeue::kHeaderSize> bytes_;
};

class TWireStoreStream {
public:
    static constexpr std::int32_t kDefaultCapacity = 60;

    TWireStoreStream() = default;
    ~TWireStoreStream() { Close(); }
    TWireStoreStream(const TWireStoreStream&) = delete;
    TWireStoreStream& operator=(const TWireStoreStream&) = delete;

    // 0, -1 (no stream), -9 (no queue: unreadable header, wrong magic or a
    // header that does not fit the file), -2 (an error on the way).
    int Open(pw::ByteStream* stream, std::int32_t capacity = kDefaultCapacity);
    int Close();
    // Re-reads the header and empties every window; -4 when closed, unreadable,
    // or the header no longer describes the queue that was opened.
    int Refresh();
    // 0, -1 (closed), -5 (seek), -3 (write).
    int WriteHeader();

    bool IsOpen() const { return stream_ != nullptr; }
    int Status() const { return status_; }
    std::int32_t Capacity() const { return capacity_; }
    std::int32_t SlotCount() const { return IsOpen() ? header_.SlotCount() : 0; }
    std::int32_t ItemCount() const { return IsOpen() ? header_.ItemCount() : 0; }
    TWireQueueHeader& Header() { return header_; }
    const TWireQueueHeader& Header() const { return header_; }
    pw::ByteStream* Stream() const { return stream_; }

    const std::uint8_t* IdRecord(std::int32_t slot) { return Get(idTable_, slot); }
    const std::uint8_t* InfoRecord(std::int32_t slot) { return Get(infoTable_, slot); }
    const std::uint8_t* TextRecord(std::int32_t slot) { return Get(textTable_, slot); }
    const std::uint8_t* ExtentRecord(std::int32_t slot) { return Get(extentTable_, slot); }
    const std::uint8_t* IndexBlock(std::int32_t block) { return Get(indexRing_, block); }
    const std::uint8_t* BodyBlock(std::int32_t block) { return Get(bodyRing_, block); }

    int PutIdRecord(std::int32_t slot, const std::uint8_t* bytes) { return Put(idTable_, slot, bytes); }
    int PutInfoRecord(std::int32_t slot, const std::uint8_t* bytes) { return Put(infoTable_, slot, bytes); }
    int PutTextRecord(std::int32_t slot, const std::uint8_t* bytes) { return Put(textTable_, slot, bytes); }
    int PutExtentRecord(std::int32_t slot, const std::uint8_t* bytes) { return Put(extentTable_, slot, bytes); }

    // The end block of the run, or a negative code (-1 when closed).
    int WriteBodyRun(std::int32_t startBlock, std::string_view text);
    int WriteIndexRun(std::int32_t startBlock, std::string_view text);

    // The table caches, for tests and tools; null when closed.
    TWireStreamCache* IdTable() const { return idTable_.get(); }
    TWireStreamCache* BodyRing() const { return bodyRing_.get(); }

private:
    bool ReadHeader(TWireQueueHeader& into);
    const std::uint8_t* Get(const std::unique_ptr<TWireStreamCache>& cache, std::int32_t record);
    int Put(const std::unique_ptr<TWireStreamCache>& cache, std::int32_t record,
            const std::uint8_t* bytes);
    void FreeCaches();

    std::unique_ptr<TWireStreamCache> idTable_, infoTable_, textTable_, extentTable_, indexRing_,
        bodyRing_;
    TWireQueueHeader header_;
    int status_ = 0;
    pw::ByteStream* stream_ = nullptr;
    std::int32_t capacity_ = kDefaultCapacity;
};
