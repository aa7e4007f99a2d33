#pragma once
// The wire queue dataset: a read-only dataset over a wire queue file, one record
// per stored item, newest first unless OldestFirst is set, optionally
// restricted by a filter query. The "Cycle Log" page browses the log file
// through it (grid, Body memo, navigator).
//
// Fields, in order: Id (integer), KeyWords (63), Source (31), Version (31),
// Category (1), Priority (1), Date, Time (to the millisecond), Body (memo).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/bytestream.h"
#include "platform/dataset.h"
#include "platform/datetime.h"
#include "wirequeue/wire_queue_reader.h"

enum TWireDateSetTimeSearchMode { wsm_NONE, wsm_ABSOLUTE, wsm_RELATIVE };

// The filter settings of a TWireDataSet (stored with the form).
struct TWireDataSetFilter {
    TWireDateSetTimeSearchMode TimeMode = wsm_NONE;
    pw::TDateTime FirstDateTime = 0;
    pw::TDateTime FinalDateTime = 0;
    std::uint16_t RelativeDaysBack = 0;
    std::uint16_t RelativeHoursBack = 0;
    std::string Categories;
    std::string Priorities;
    std::vector<std::string> SearchTitle;  // keyword query words, one or more per line
    std::vector<std::string> SearchText;   // body query words, one or more per line
    std::uint16_t MaxReturned = 100;       // stored; does not limit the result
    bool StopWhenFull = true;              // stored; has no effect

    // The query these settings describe.
    TWireQueryObject BuildQuery() const;
};

// A read-only stream over one record's body text.
class TTextBlobStream : public pw::ByteStream {
public:
    explicit TTextBlobStream(std::string text) : text_(std::move(text)) {}
    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    // Positions outside 0 to Size leave the stream at no valid position
    // (reads give 0 bytes) and answer -1.
    std::int64_t Seek(std::int64_t offset, pw::SeekOrigin origin) override;
    std::int64_t Size() override { return static_cast<std::int64_t>(text_.size()); }
    std::int64_t Position() override { return position_; }

private:
    std::string text_;
    std::int64_t position_ = 0;
};

class TWireDataSet : public pw::TDataSet {
public:
    TWireDataSet();
    ~TWireDataSet() override;

    const std::string& QueueFileName() const { return queueFileName_; }
    void SetQueueFileName(std::string name) { queueFileName_ = std::move(name); }

    bool OldestFirst() const { return oldestFirst_; }
    // Keeps the active record when open.
    void SetOldestFirst(bool value);

    TWireDataSetFilter& Filter() { return filter_; }
    const TWireDataSetFilter& Filter() const { return filter_; }

    // Open: whether a filter query is in force. Closed: the recorded request,
    // applied on the next opening.
    bool Filtered() const;
    void SetFiltered(bool value);

    // Re-reads the queue's header (items appended or dropped since) and goes
    // back to the active record; to the oldest record if it is gone.
    void Refresh();

    // The body of the active record as a stream (empty if it cannot be found).
    std::unique_ptr<TTextBlobStream> CreateBlobStream(const pw::TField& field);

    // The stream filter while open, for tests and tools.
    TWireStreamFilter* StreamFilter() const { return reader_.get(); }

protected:
    void InternalOpen() override;
    void InternalClose() noexcept override;
    bool IsCursorOpen() const override;
    void InternalFirst() override;
    void InternalLast() override;
    pw::TGetResult GetRecord(pw::TGetMode mode, pw::TRecordBuffer& record, bool doCheck) override;
    int GetRecordCount() const override;
    int GetRecNo() const override;
    bool SetRecNoInternal(int recNo) override;
    bool GetRecordAt(int recNo, pw::TRecordBuffer& record) override;
    void InternalGotoBookmark(const pw::TBookmark& bookmark) override;
    int CompareBookmarks(const pw::TBookmark& a, const pw::TBookmark& b) const override;

private:
    void CheckOpen() const;
    bool ReadAt(std::int32_t position, pw::TRecordBuffer& record);
    // Runs the filter query and hands its result to the stream filter.
    void ApplyFilter();
    void Reposition(const pw::TBookmark& bookmark);
    std::int32_t Count() const;

    std::string queueFileName_;
    bool oldestFirst_ = false;
    TWireDataSetFilter filter_;
    bool filteredRequest_ = false;

    std::unique_ptr<pw::FileStream> file_;
    std::unique_ptr<TWireStreamFilter> reader_;
    std::unique_ptr<TWireFilterQuery> query_;
    std::int32_t cursor_ = -1;  // logical position: -1 and Count() are the two ends
};

// The record's id in a bookmark of the wire queue dataset (date-time, id, 4 unused bytes).
std::int32_t WireBookmarkId(const pw::TBookmark& bookmark);
