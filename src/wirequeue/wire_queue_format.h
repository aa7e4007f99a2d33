#pragma once
// The wire queue file: a preallocated file holding a bounded ring of wire items.
//
//   header (140 bytes) | id table (4·N) | info table (12·N) | text-field table (128·N)
//   | extent table (24·N) | index ring (256·B) | body ring (512·B)
//
// The header records every table's offset; readers take the offsets from it.
// All integers are little-endian, date-times are 8-byte IEEE doubles. Records
// are read and written field by field through platform/little_endian.h.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/datetime.h"
#include "platform/little_endian.h"

namespace wirequeue {

constexpr std::uint32_t kMagic = 0xAA55401Bu;
constexpr int kHeaderSize = 140;
constexpr int kIdRecordSize = 4;
constexpr int kInfoRecordSize = 12;
constexpr int kTextRecordSize = 128;
constexpr int kExtentRecordSize = 24;
constexpr int kIndexBlockSize = 256;
constexpr int kBodyBlockSize = 512;
constexpr int kSlotBytes = kIdRecordSize + kInfoRecordSize + kTextRecordSize + kExtentRecordSize;

constexpr int kMinSlots = 100;
constexpr int kKeyWordsCapacity = 63;
constexpr int kSourceCapacity = 31;
constexpr int kVersionCapacity = 31;
// Text-field record: keywords at 0 (1 + 63), source at 64 (1 + 31), version at 96 (1 + 31).
constexpr int kKeyWordsOffset = 0;
constexpr int kSourceOffset = 64;
constexpr int kVersionOffset = 96;

// Header field offsets.
namespace hdr {
constexpr int Magic = 0;
constexpr int OldestId = 4;
constexpr int LastId = 8;
constexpr int LastAppendTime = 12;
constexpr int LastRemovalTime = 20;
constexpr int IdTableOffset = 32;
constexpr int InfoTableOffset = 36;
constexpr int TextTableOffset = 40;
constexpr int ExtentTableOffset = 44;
constexpr int OldestDateTime = 48;
constexpr int NewestDateTime = 56;
constexpr int HeadSlot = 64;
constexpr int TailSlot = 68;
constexpr int SlotCount = 72;
constexpr int ItemCount = 76;
constexpr int IndexRingOffset = 96;
constexpr int IndexBlockCount = 100;
constexpr int IndexHead = 104;
constexpr int IndexTail = 108;
constexpr int BodyRingOffset = 112;
constexpr int BodyBlockCount = 116;
constexpr int BodyHead = 120;
constexpr int BodyTail = 124;
}  // namespace hdr

// A length-prefixed string of the given capacity: one length byte, then the
// characters. A length byte above the capacity is cut to the capacity, so a
// damaged record never reads past its field.
std::string GetShortString(const std::uint8_t* field, int capacity);
void PutShortString(std::uint8_t* field, int capacity, std::string_view text);

// The non-negative remainder, for ring and slot arithmetic.
inline std::int64_t Mod(std::int64_t a, std::int64_t b) {
    const std::int64_t r = a % b;
    return r < 0 ? r + b : r;
}

// The block just past a run of length bytes that starts at block start of a
// ring of blocks blocks of blockSize bytes: ceil((start·size + length) / size)
// mod blocks.
std::int32_t RingEndBlock(std::int32_t start, std::int64_t length, std::int32_t blockSize,
                          std::int32_t blocks);

// Blocks per ring for N slots of at most maxItemSize bytes: N · (S div 512 + 1).
// A negative size counts as 0, so every slot has at least one block.
std::int64_t RingBlocksFor(std::int32_t slots, std::int32_t maxItemSize);
// The file size 140 + 168·N + 768·B.
std::int64_t WireQueueFileSize(std::int64_t slots, std::int64_t blocks);

// A byte that starts a word: A-Z, a-z, 0xA5, 0xB6, 0xC0-0xD6, 0xD8-0xF6, 0xF8-0xFF.
bool IsWordLetter(unsigned char c);

}  // namespace wirequeue

// The word index of a text: the sorted, distinct 4-character upper-case keys of
// its words, concatenated. A word starts at a letter and runs on over letters,
// apostrophes, slashes and backslashes; its key is its first 4 characters,
// padded with spaces.
std::string BuildWordIndex(std::string_view text);

// One item of a wire queue file, in memory.
class TWireTransferObject {
public:
    std::int32_t Id = 0;
    std::uint16_t Category = 0;
    std::uint16_t Priority = 0;
    pw::TDateTime DateTime = 0;

    const std::string& KeyWords() const { return keyWords_; }
    const std::string& Source() const { return source_; }
    const std::string& Version() const { return version_; }
    // First 63, 31 and 31 characters of the text.
    void SetKeyWords(std::string_view text);
    void SetSource(std::string_view text);
    void SetVersion(std::string_view text);

    void SetBody(std::string_view text);
    const std::string& GetBody() const { return body_; }
    std::int64_t BodyLength() const { return static_cast<std::int64_t>(body_.size()); }
    // The cached word index of the body, built on first request.
    const std::string& GetWordIndex();
    std::int64_t WordIndexLength() { return static_cast<std::int64_t>(GetWordIndex().size()); }

private:
    std::string keyWords_;
    std::string source_;
    std::string version_;
    std::string body_;
    std::string wordIndex_;
    bool wordIndexBuilt_ = false;  // an empty index is a valid result too
};
