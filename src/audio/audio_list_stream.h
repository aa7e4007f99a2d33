#pragma once
// Reading and writing an open audio list: a window cache over one per-slot
// table, the list stream (header, order table and the four tables), and the
// read-only browser the audio links use. Every operation reports a result code
// (0 or negative, texts in MediaListErrorText); nothing here raises.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_list_file.h"
#include "platform/bytestream.h"

// A window of consecutive records of one per-slot table.
class TAudioListStreamCache {
public:
    TAudioListStreamCache(pw::FileStream* stream, std::uint32_t tableOffset,
                          std::int32_t recordCount, std::int32_t recordSize,
                          std::int32_t windowSize);

    // The record's bytes inside the window (valid until the next Get, Put or
    // Invalidate), or nullptr when the slot is outside the table or cannot be read.
    const unsigned char* Get(std::int32_t slot);
    // Writes the record to the file at once: 0, -10 (slot outside the table),
    // -5 (the file did not move to the record), -3 (short write).
    int Put(std::int32_t slot, const unsigned char* record);
    void Invalidate();

    std::int32_t WindowFirst() const { return first_; }
    std::int32_t WindowCount() const { return count_; }

private:
    bool Load(std::int32_t slot);

    pw::FileStream* stream_;
    std::uint32_t tableOffset_;
    std::int32_t recordCount_;
    std::int32_t recordSize_;
    std::int32_t windowSize_;
    std::int32_t first_ = -1;
    std::int32_t count_ = 0;
    std::vector<unsigned char> buffer_;
};

// An open audio list.
class TAudioListStream {
public:
    TAudioListStream() = default;
    TAudioListStream(const TAudioListStream&) = delete;
    TAudioListStream& operator=(const TAudioListStream&) = delete;

    // 0, -1 (no stream), -9 (header short, wrong magic or inconsistent with the
    // file), -4 (order table short), -1 (order table names a slot twice or
    // beyond the capacity), -2 (an exception). Nothing stays open on failure.
    int Open(pw::FileStream* stream, std::int32_t windowSize);
    void Close();
    // Re-reads and re-checks the header and order table and empties the caches:
    // 0, -4 (unreadable, the magic included), -9 / -1 (inconsistent, as Open).
    int Reload();
    int WriteHeader();
    int WriteOrderTable();

    bool IsOpen() const { return stream_ != nullptr; }
    std::int32_t EntryCount() const { return IsOpen() ? header_.EntryCount() : 0; }

    const unsigned char* IdRecord(std::int32_t slot);
    const unsigned char* ClipRecord(std::int32_t slot);
    const unsigned char* InfoRecord(std::int32_t slot);
    const unsigned char* DescriptionRecord(std::int32_t slot);
    void PutIdRecord(std::int32_t slot, const unsigned char* record);
    void PutClipRecord(std::int32_t slot, const unsigned char* record);
    void PutInfoRecord(std::int32_t slot, const unsigned char* record);
    void PutDescriptionRecord(std::int32_t slot, const unsigned char* record);
    // The result of the last record write.
    int LastWriteResult() const { return lastWrite_; }

    audiolist::TAudioListHeader& Header() { return header_; }
    // Room for Capacity + 4 entries; nullptr when not open.
    std::uint16_t* OrderTable() { return order_.empty() ? nullptr : order_.data(); }
    pw::FileStream* FileStream() const { return stream_; }
    // Why the last Open or Reload refused the list ("" when it did not).
    const std::string& InvalidReason() const { return invalidReason_; }

private:
    int ReadHeaderAndOrder(int readFailure);

    std::vector<std::uint16_t> order_;
    std::unique_ptr<TAudioListStreamCache> idCache_, clipCache_, infoCache_, descriptionCache_;
    audiolist::TAudioListHeader header_;
    int lastWrite_ = 0;
    pw::FileStream* stream_ = nullptr;
    std::int32_t windowSize_ = 1;
    std::string invalidReason_;
};

// Browses the entries of a list in filing order (position 0 is the oldest).
class TAudioListStreamReader {
public:
    int Open(pw::FileStream* stream, std::int32_t windowSize);
    void Close();
    std::int32_t Count() const { return list_.EntryCount(); }
    // 0, -11 (negative), -16 (position >= Count).
    int Select(std::int32_t position);
    std::int32_t Id();
    std::string Name();
    std::int32_t LengthMs();
    std::int32_t FormatCode();
    // The selected clip's audio file for the list at listPath; "" when Id is 0.
    std::string FileName(const std::string& listPath);
    // The selected entry's records as a transfer object (for listing tools).
    bool Fetch(TAudioClipTransferObject& clip);
    TAudioListStream& List() { return list_; }

private:
    const unsigned char* SelectedClip();

    TAudioListStream list_;
    std::vector<unsigned char> clip_;
    bool clipFetched_ = false;
    std::int32_t position_ = -1;
    bool open_ = false;
};
