/*
 * Holds the byte-level helpers of the wire queue file: length-prefixed short strings, ring
 * arithmetic over body blocks, the file size for a given slot and block count, and a
 * four-character word index of a body. TWireTransferObject clips each text field to its capacity
 * and builds the body's word index lazily, rebuilding it after each SetBody.
 */
#include "wirequeue/wire_queue_format.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/codepage.h"

namespace wirequeue {

// field[0] is the stored length; it is capped at capacity, so a corrupt length byte never reads
// past the field.
std::string GetShortString(const std::uint8_t* field, int capacity) {
    const int length = std::min<int>(field[0], capacity);
    return std::string(reinterpret_cast<const char*>(field + 1), static_cast<size_t>(length));
}

// The field needs capacity + 1 bytes; longer text is silently cut to capacity.
void PutShortString(std::uint8_t* field, int capacity, std::string_view text) {
    const size_t length = std::min<size_t>(text.size(), static_cast<size_t>(capacity));
    field[0] = static_cast<std::uint8_t>(length);
    std::memcpy(field + 1, text.data(), length);
}

std::int32_t RingEndBlock(std::int32_t start, std::int64_t length, std::int32_t blockSize,
                          std::int32_t blocks) {
    // Example: start 3, length 1000, block size 512: end 2536 rounds up to block 5, which is then
    // reduced Mod blocks.
    const std::int64_t end = std::int64_t(start) * blockSize + length;
    const std::int64_t block = (end + blockSize - 1) / blockSize;
    return static_cast<std::int32_t>(Mod(block, blocks));
}

std::int64_t RingBlocksFor(std::int32_t slots, std::int32_t maxItemSize) {
    // A negative maxItemSize counts as 0, so each slot still gets one block.
    const std::int64_t perSlot = std::max<std::int32_t>(maxItemSize, 0) / kBodyBlockSize + 1;
    return std::int64_t(slots) * perSlot;
}

std::int64_t WireQueueFileSize(std::int64_t slots, std::int64_t blocks) {
    return kHeaderSize + std::int64_t(kSlotBytes) * slots +
           std::int64_t(kIndexBlockSize + kBodyBlockSize) * blocks;
}

bool IsWordLetter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == 0xA5 || c == 0xB6 ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || c >= 0xF8;
}

}  // namespace wirequeue

// A word starts at a letter and runs on through letters, apostrophes and slashes; each word yields
// its first four characters, padded with spaces and upper-cased. Example: "it's rain" gives "IT'S"
// and "RAIN", so the index is "IT'SRAIN"; "an" gives "AN  ".
std::string BuildWordIndex(std::string_view text) {
    using wirequeue::IsWordLetter;
    std::vector<std::string> keys;
    size_t i = 0;
    while (i < text.size()) {
        if (!IsWordLetter(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        const size_t start = i;
        while (i < text.size()) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (!IsWordLetter(c) && c != '\'' && c != '/' && c != '\\') break;
            ++i;
        }
        std::string key(text.substr(start, std::min<size_t>(i - start, 4)));
        key.resize(4, ' ');
        keys.push_back(pw::AnsiUpperCase(key));
        // The character that ended the word is not examined further.
        ++i;
    }
    std::sort(keys.begin(), keys.end(),
              [](const std::string& a, const std::string& b) { return pw::AnsiCompareText(a, b) < 0; });
    std::string index;
    index.reserve(keys.size() * 4);
    const std::string* previous = nullptr;
    for (const auto& key : keys) {
        // After the case-insensitive sort, equal keys sit side by side, so comparing each key with
        // the last kept one removes every duplicate.
        if (previous != nullptr && pw::AnsiCompareText(*previous, key) == 0) continue;
        index += key;
        previous = &key;
    }
    return index;
}

void TWireTransferObject::SetKeyWords(std::string_view text) {
    keyWords_ = text.substr(0, wirequeue::kKeyWordsCapacity);
}
void TWireTransferObject::SetSource(std::string_view text) {
    source_ = text.substr(0, wirequeue::kSourceCapacity);
}
void TWireTransferObject::SetVersion(std::string_view text) {
    version_ = text.substr(0, wirequeue::kVersionCapacity);
}
void TWireTransferObject::SetBody(std::string_view text) {
    body_ = text;
    // The cached index belongs to the old body, so it is dropped and rebuilt on the next
    // GetWordIndex.
    wordIndex_.clear();
    wordIndexBuilt_ = false;
}
const std::string& TWireTransferObject::GetWordIndex() {
    if (!wordIndexBuilt_) {
        wordIndex_ = BuildWordIndex(body_);
        wordIndexBuilt_ = true;
    }
    return wordIndex_;
}
