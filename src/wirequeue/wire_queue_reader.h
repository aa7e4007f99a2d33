#pragma once
// Reading and searching wire queue files: a reader over the stored items in
// their logical order (record 0 is the oldest) and by id, a bit set of ids for
// search results, the query (time window, category and priority letters, word
// searches in keywords and body) and a reader restricted to a result set.
//
// No operation throws; unreadable records give empty values.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytestream.h"
#include "platform/datetime.h"
#include "wirequeue/wire_store_stream.h"

class TWireStreamReader {
public:
    TWireStreamReader() = default;
    virtual ~TWireStreamReader() = default;
    TWireStreamReader(const TWireStreamReader&) = delete;
    TWireStreamReader& operator=(const TWireStreamReader&) = delete;

    // Closes, then opens the store on the stream (codes of TWireStoreStream::Open).
    int Open(pw::ByteStream* stream, std::int32_t capacity = TWireStoreStream::kDefaultCapacity);
    virtual void Close();
    // Forgets the current record and re-reads the header: 0 or -4.
    virtual int Refresh();
    bool IsOpen() const { return open_; }

    std::int32_t ItemCount() const { return open_ ? store_.ItemCount() : 0; }
    std::int32_t OldestId() const { return open_ ? store_.Header().OldestId() : 0; }
    std::int32_t LastId() const { return open_ ? store_.Header().LastId() : 0; }

    // Makes logical record n current: 0, -2 (not open), -11 (n < 0), -16 (n >= count).
    int Select(std::int32_t n);
    std::int32_t Current() const { return current_; }
    // The logical number of the item with this id, made current; -1 if none
    // (the current record is kept).
    std::int32_t FindById(std::int32_t id);
    // The first record at or after t (milliseconds of t ignored); the last
    // record when all are earlier; -1 when closed or empty.
    std::int32_t FindFirstFrom(pw::TDateTime t);

    // The current record's fields; 0 or empty when unreadable.
    std::int32_t Id();
    std::uint16_t Category();
    std::uint16_t Priority();
    pw::TDateTime DateTime();
    std::string KeyWords();
    std::string Source();
    std::string Version();
    // The body up to its first zero byte, and the word index.
    std::string Body();
    std::string WordIndex();
    // Raw records of the current item (nullptr when unreadable).
    const std::uint8_t* IdBytes();
    const std::uint8_t* InfoBytes();
    const std::uint8_t* TextBytes();

protected:
    TWireStoreStream& Store() { return store_; }

private:
    void Forget();
    std::int32_t Slot() const;
    const std::uint8_t* Fetch(int which);
    // Reads a ring text into out: 0 or -4.
    int ReadRingText(bool body, std::string& out);

    TWireStoreStream store_;
    struct Record {
        bool fetched = false;
        bool ok = false;
        std::vector<std::uint8_t> bytes;
    };
    Record records_[4];  // id, info, text, extent
    std::optional<std::string> body_;
    std::optional<std::string> wordIndex_;
    std::int32_t current_ = -1;
    bool open_ = false;
};

// A bit set of at least 128 bits.
class TWireSearchFlags {
public:
    explicit TWireSearchFlags(std::int64_t capacity = 128);
    std::int64_t Capacity() const { return capacity_; }
    std::int64_t Count() const { return count_; }

protected:
    bool Bit(std::int64_t k) const { return (bytes_[k >> 3] >> (k & 7)) & 1; }
    void SetBit(std::int64_t k, bool on);
    std::int64_t NextSetBit(std::int64_t from) const;  // -1 when none
    std::int64_t PrevSetBit(std::int64_t from) const;

    std::int64_t capacity_;
    std::vector<std::uint8_t> bytes_;
    std::int64_t count_ = 0;
};

// A set over the values first to last (bit k stands for first + k).
class TWireSearchIds : public TWireSearchFlags {
public:
    // An empty range (last < first) holds nothing.
    TWireSearchIds(std::int32_t first, std::int32_t last);

    std::int32_t FirstValue() const { return first_; }
    std::int32_t LastValue() const { return last_; }
    // Values outside first to last are ignored and test false.
    void Set(std::int32_t value, bool on);
    bool Test(std::int32_t value) const;
    // Lowest and highest value, moving the cursor there; none when empty.
    std::optional<std::int32_t> First();
    std::optional<std::int32_t> Last();
    // The next value after the cursor; none at the end.
    std::optional<std::int32_t> Next();
    // The k-th value (0-based), none outside 0 to Count - 1.
    std::optional<std::int32_t> Nth(std::int64_t k) const;
    // The number of set values below value; -1 if value is not set.
    std::int64_t Rank(std::int32_t value) const;

private:
    bool InRange(std::int32_t value) const { return value >= first_ && value <= last_; }
    std::int32_t first_;
    std::int32_t last_;
    std::int64_t cursor_ = -1;
};

struct TWireQueryWord {
    enum Kind { Empty = 0, Plain = 1, Required = 2, Excluded = 3 };
    std::string Text;  // upper case
    Kind Type = Empty;
    std::string Key;   // first 4 characters of Text, padded with spaces

    TWireQueryWord(std::string_view text, Kind kind);
};

class TWireQueryWordList {
public:
    // Splits at ";" (empty pieces skipped, spaces kept): "+word" required,
    // "-word" excluded, others plain. Words are kept in upper case; a piece that
    // is only a sign is skipped.
    void Parse(std::string_view text);
    // "+required;...;-excluded;...;plain;..."
    std::string ToText() const;
    void Clear();
    bool Empty() const { return Required.empty() && Excluded.empty() && Plain.empty(); }

    std::vector<TWireQueryWord> Required;
    std::vector<TWireQueryWord> Excluded;
    std::vector<TWireQueryWord> Plain;
};

class TWireQueryObject {
public:
    TWireQueryObject() { Reset(); }
    // Time mode none, today 00:00 to today + 0.9999999, span 1 day, no letters,
    // no words, no searching.
    void Reset();

    bool Absolute = false;
    bool Relative = false;
    pw::TDateTime First = 0;
    pw::TDateTime Final = 0;
    double SpanDays = 1.0;
    std::string Categories;
    std::string Priorities;
    TWireQueryWordList KeyWords;
    bool SearchKeyWords = false;
    TWireQueryWordList BodyWords;
    bool SearchBody = false;
};

class TWireFilterQuery {
public:
    TWireFilterQuery();

    // Runs the query on the queue open on the stream; the matching ids are left
    // in Result(), which covers the queue's oldest to last id. With no stream or
    // a queue that cannot be opened the result is empty.
    void Execute(pw::ByteStream* stream, const TWireQueryObject& query);
    const TWireSearchIds& Result() const { return *result_; }
    const TWireQueryObject& Query() const { return query_; }

    // The time window Execute uses for the query at the moment now.
    static void TimeWindow(const TWireQueryObject& query, pw::TDateTime now, pw::TDateTime& start,
                           pw::TDateTime& end);
    // The word match of a text read through the upper-case table.
    bool WordMatch(std::string_view text, const TWireQueryWordList& words) const;

    // The clock Execute reads; tests replace it.
    pw::TDateTime (*Clock)() = &pw::Now;

private:
    std::string Upper(std::string_view text) const;

    char upper_[256];
    TWireQueryObject query_;
    TWireStreamReader reader_;
    std::unique_ptr<TWireSearchIds> result_;
};

// A reader that can be restricted to a result set of ids.
class TWireStreamFilter : public TWireStreamReader {
public:
    std::int32_t Count();
    // With a result set: FindById of its n-th id (-1 if none or gone).
    std::int32_t SelectNth(std::int32_t n);
    // With a result set: the id's rank among the set if it is set and still
    // stored, else -1; without: FindById.
    std::int32_t PositionOfId(std::int32_t id);
    // A new result set over the queue's oldest to last id, with the given ids
    // copied in (others dropped); a null set only clears the filter.
    void SetFilter(const TWireSearchIds* ids);
    void ClearFilter();
    bool HasFilter() const { return filter_ != nullptr; }
    const TWireSearchIds* Filter() const { return filter_.get(); }

    // Re-reads the header and drops ids that have left the queue from the set.
    int Refresh() override;
    void Close() override;

private:
    void Prune();
    std::unique_ptr<TWireSearchIds> filter_;
};
