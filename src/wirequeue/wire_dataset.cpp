/*
 * Presents a wire queue file as a read-only dataset. InternalOpen opens the file, hands it to a
 * TWireStreamFilter that reads the records, and defines the nine fields; GetRecord and the
 * record-number methods map a cursor over the reader's positions, reversing direction when
 * browsing newest first. An optional TWireFilterQuery is run over the same file, and its result is
 * handed to the reader, so the query must stay owned by query_ while the reader uses it. Bookmarks
 * carry the record's date-time and id; only the id is used to find a record again after a filter,
 * order or refresh change.
 */
#include "wirequeue/wire_dataset.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/codepage.h"
#include "platform/files.h"

using namespace wirequeue;

namespace {

// Passed to TWireStreamFilter::Open on every opening.
constexpr std::int32_t kWindowCapacity = 100;

[[noreturn]] void Fail(const std::string& message) { throw pw::EDatabaseError(message); }

// Gives the empty string for 0 or any code above 255, and otherwise a one-character string holding
// that code.
std::string CodeText(std::uint16_t code) {
    if (code == 0 || code > 255) return {};
    return std::string(1, static_cast<char>(code));
}

// Example: {"fire", "rain"} becomes "FIRE;RAIN;", each line upper-cased and ended by a semicolon.
std::string QueryText(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += pw::AnsiUpperCase(line) + ";";
    return text;
}

}  // namespace

// Reads the 32-bit id stored at offset 8, after the 8-byte date-time; a bookmark shorter than 12
// bytes gives id 0.
std::int32_t WireBookmarkId(const pw::TBookmark& bookmark) {
    if (bookmark.size() < 12) return 0;
    return pw::GetI32(bookmark.data() + 8);
}

// ---- TWireDataSetFilter / TTextBlobStream ------------------------------------------

TWireQueryObject TWireDataSetFilter::BuildQuery() const {
    TWireQueryObject query;
    query.Reset();
    query.Absolute = TimeMode == wsm_ABSOLUTE;
    query.Relative = TimeMode == wsm_RELATIVE;
    query.First = FirstDateTime;
    query.Final = FinalDateTime;
    // Hours are divided by 24.0 so the fraction survives: 2 days and 36 hours gives 2 + 1.5 = 3.5
    // days.
    query.SpanDays = RelativeDaysBack + RelativeHoursBack / 24.0;
    query.Categories = Categories;
    query.Priorities = Priorities;
    if (!SearchTitle.empty()) {
        query.KeyWords.Parse(QueryText(SearchTitle));
        query.SearchKeyWords = true;
    }
    if (!SearchText.empty()) {
        query.BodyWords.Parse(QueryText(SearchText));
        query.SearchBody = true;
    }
    return query;
}

std::int64_t TTextBlobStream::Read(void* buffer, std::int64_t count) {
    const std::int64_t size = Size();
    // A position of -1, left by a failed Seek, makes every read return 0 bytes until a valid Seek.
    if (count <= 0 || position_ < 0 || position_ >= size) return 0;
    const std::int64_t n = std::min(count, size - position_);
    std::memcpy(buffer, text_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

std::int64_t TTextBlobStream::Seek(std::int64_t offset, pw::SeekOrigin origin) {
    std::int64_t from = 0;
    if (origin == pw::SeekOrigin::Current) from = position_;
    if (origin == pw::SeekOrigin::End) from = Size();
    const std::int64_t target = from + offset;
    // from < 0 catches a Current seek made from the invalid position -1. Example: size 10, Seek(3,
    // End) gives target 13, which is past the end, so it answers -1.
    if (from < 0 || target < 0 || target > Size()) {
        position_ = -1;
        return -1;
    }
    position_ = target;
    return position_;
}

// ---- TWireDataSet ------------------------------------------------------------------------

TWireDataSet::TWireDataSet() = default;

TWireDataSet::~TWireDataSet() { CloseInDestructor(); }

std::int32_t TWireDataSet::Count() const { return reader_ ? reader_->Count() : 0; }

void TWireDataSet::CheckOpen() const {
    if (!reader_ || !reader_->IsOpen()) Fail("The wire database is not open!");
}

void TWireDataSet::InternalOpen() {
    // Closing first drops any reader, query and file left from an earlier opening.
    InternalClose();
    if (!pw::FileExists(queueFileName_)) Fail("Unable to locate selected wire queue " + queueFileName_ + "!");
    try {
        file_ = std::make_unique<pw::FileStream>(queueFileName_, pw::FileOpenMode::Read);
        reader_ = std::make_unique<TWireStreamFilter>();
        // A nonzero result from Open is turned into an exception so that the catch below unwinds
        // the partial state and reports one message.
        if (reader_->Open(file_.get(), kWindowCapacity) != 0) throw pw::EFileError("not a wire queue");
    } catch (...) {
        InternalClose();
        Fail("Unable to open selected wire queue " + queueFileName_ + "!");
    }
    using pw::TFieldType;
    DefineField("Id", TFieldType::ftInteger, 0, true);
    DefineField("KeyWords", TFieldType::ftString, kKeyWordsCapacity, true);
    DefineField("Source", TFieldType::ftString, kSourceCapacity, true);
    DefineField("Version", TFieldType::ftString, kVersionCapacity, true);
    DefineField("Category", TFieldType::ftString, 1, true);
    DefineField("Priority", TFieldType::ftString, 1, true);
    DefineField("Date", TFieldType::ftDate, 0, true);
    DefineField("Time", TFieldType::ftTime, 0, true);
    DefineField("Body", TFieldType::ftMemo, 0, true);
    InternalFirst();
    // A filter requested while the dataset was closed is only applied here, after the fields
    // exist; the cursor is reset again because the filter changes which records exist.
    if (filteredRequest_) {
        try {
            ApplyFilter();
        } catch (...) {
            // The filter stays as far as it got; browsing goes on.
        }
        InternalFirst();
    }
}

void TWireDataSet::InternalClose() noexcept {
    // -1 marks no record, so GetRecord reports an end until First or a move is made.
    cursor_ = -1;
    if (reader_) reader_->Close();
    reader_.reset();
    query_.reset();
    file_.reset();
}

bool TWireDataSet::IsCursorOpen() const { return reader_ && reader_->IsOpen(); }

void TWireDataSet::InternalFirst() {
    CheckOpen();
    // Higher positions count as newer in GetRecord, so newest-first browsing starts past the top,
    // at Count(), and its first gmNext steps down to Count() - 1.
    cursor_ = oldestFirst_ ? -1 : Count();
}

void TWireDataSet::InternalLast() {
    CheckOpen();
    cursor_ = oldestFirst_ ? Count() : -1;
}

bool TWireDataSet::ReadAt(std::int32_t position, pw::TRecordBuffer& record) {
    if (!reader_ || reader_->SelectNth(position) < 0) return false;
    if (reader_->IdBytes() == nullptr || reader_->InfoBytes() == nullptr || reader_->TextBytes() == nullptr)
        return false;
    const std::int32_t id = reader_->Id();
    const pw::TDateTime when = reader_->DateTime();
    record.Values.assign(9, pw::TFieldValue{});
    record.Values[0] = id;
    record.Values[1] = reader_->KeyWords();
    record.Values[2] = reader_->Source();
    record.Values[3] = reader_->Version();
    record.Values[4] = CodeText(reader_->Category());
    record.Values[5] = CodeText(reader_->Priority());
    record.Values[6] = pw::DateOf(when);
    // Rounds the time of day to the millisecond: for example, 0.5 days times 86,400,000 gives
    // 43,200,000 ms before dividing back.
    record.Values[7] = std::nearbyint(pw::TimeOf(when) * pw::kMSecsPerDay) / pw::kMSecsPerDay;
    record.Values[8] = reader_->Body();
    // 16 bytes: the date-time as a 64-bit float at offset 0, the id at offset 8, and the last 4
    // bytes zero.
    record.Bookmark.assign(16, 0);
    pw::PutF64(record.Bookmark.data(), when);
    pw::PutI32(record.Bookmark.data() + 8, id);
    return true;
}

pw::TGetResult TWireDataSet::GetRecord(pw::TGetMode mode, pw::TRecordBuffer& record, bool doCheck) {
    using pw::TGetResult;
    if (!reader_) return TGetResult::grError;
    const std::int32_t count = Count();
    // In logical order: past the newest is the end when browsing oldest first
    // and the beginning when browsing newest first.
    const TGetResult pastNewest = oldestFirst_ ? TGetResult::grEOF : TGetResult::grBOF;
    const TGetResult beforeOldest = oldestFirst_ ? TGetResult::grBOF : TGetResult::grEOF;
    bool forward = mode == pw::TGetMode::gmNext;
    // Example: newest first, 5 records, cursor 5 after First; gmNext becomes a backward step,
    // cursor 5 > 0, so the cursor moves to 4, the newest record.
    if (!oldestFirst_ && mode != pw::TGetMode::gmCurrent) forward = !forward;
    if (mode == pw::TGetMode::gmCurrent) {
        if (cursor_ >= count) return pastNewest;
        if (cursor_ < 0) return beforeOldest;
    } else if (forward) {
        // With no records, -1 >= -1 holds, so any forward move reports the end at once.
        if (cursor_ >= count - 1) return pastNewest;
        ++cursor_;
    } else {
        if (cursor_ <= 0) return beforeOldest;
        --cursor_;
    }
    if (ReadAt(cursor_, record)) return TGetResult::grOK;
    if (doCheck) Fail("Unable to read information from wire database!");
    return TGetResult::grError;
}

int TWireDataSet::GetRecordCount() const { return Count(); }

int TWireDataSet::GetRecNo() const {
    const std::int32_t count = Count();
    if (count == 0 || cursor_ < 0 || cursor_ >= count) return 0;
    // Example: newest first, 5 records, cursor 4 gives record number 5 - 4 = 1.
    return oldestFirst_ ? cursor_ + 1 : count - cursor_;
}

bool TWireDataSet::SetRecNoInternal(int recNo) {
    const std::int32_t count = Count();
    if (recNo < 1 || recNo > count) return false;
    cursor_ = oldestFirst_ ? recNo - 1 : count - recNo;
    return true;
}

bool TWireDataSet::GetRecordAt(int recNo, pw::TRecordBuffer& record) {
    const std::int32_t count = Count();
    if (recNo < 1 || recNo > count) return false;
    // Reads the record without moving the cursor.
    return ReadAt(oldestFirst_ ? recNo - 1 : count - recNo, record);
}

void TWireDataSet::InternalGotoBookmark(const pw::TBookmark& bookmark) {
    CheckOpen();
    // Only the id is looked up; the date-time in the bookmark is not used.
    const std::int32_t position = reader_->PositionOfId(WireBookmarkId(bookmark));
    if (position < 0) Fail("Bookmark not found");
    cursor_ = position;
}

int TWireDataSet::CompareBookmarks(const pw::TBookmark& a, const pw::TBookmark& b) const {
    // Answers only equal (0) or different (1), with no ordering.
    return WireBookmarkId(a) == WireBookmarkId(b) ? 0 : 1;
}

// Falls back to the first record in browsing order when the bookmark is empty or its id is gone;
// errors other than EDatabaseError still propagate.
void TWireDataSet::Reposition(const pw::TBookmark& bookmark) {
    bool found = false;
    if (!bookmark.empty()) {
        try {
            GotoBookmark(bookmark);
            found = true;
        } catch (const pw::EDatabaseError&) {
        }
    }
    if (!found) First();
    Resync();  // the set of records changed: views reload
}

void TWireDataSet::ApplyFilter() {
    auto query = std::make_unique<TWireFilterQuery>();
    // query_ takes ownership before Execute runs, so a throwing Execute still leaves query_ set
    // (Filtered() answers true) while the reader's filter is not yet replaced.
    TWireFilterQuery* run = query.get();
    query_ = std::move(query);
    run->Execute(file_.get(), filter_.BuildQuery());
    // The reader keeps a pointer into the query's result, which lives only as long as query_.
    reader_->SetFilter(&run->Result());
}

bool TWireDataSet::Filtered() const { return Active() ? query_ != nullptr : filteredRequest_; }

void TWireDataSet::SetFiltered(bool value) {
    if (!Active()) {
        filteredRequest_ = value;
        return;
    }
    // On an open dataset, a request equal to the current state does nothing, so no reposition or
    // view reload happens.
    if (value == Filtered()) return;
    const pw::TBookmark bookmark = GetBookmark();
    try {
        if (value) {
            ApplyFilter();
        } else {
            // The reader's filter is cleared before query_ is released, so the reader never holds
            // a pointer into a freed result.
            reader_->ClearFilter();
            query_.reset();
        }
    } catch (...) {
        // Whatever step was reached stays in force; the cursor is repositioned.
    }
    Reposition(bookmark);
}

void TWireDataSet::SetOldestFirst(bool value) {
    if (value == oldestFirst_) return;
    oldestFirst_ = value;
    if (!Active()) return;
    // The same record stays active, but its record number changes because the order reversed.
    Reposition(GetBookmark());
}

void TWireDataSet::Refresh() {
    if (!Active()) Fail("The wire database is not open!");
    CheckBrowseMode();
    const pw::TBookmark bookmark = GetBookmark();
    reader_->Refresh();
    try {
        if (bookmark.empty()) throw pw::EDatabaseError("Bookmark not found");
        GotoBookmark(bookmark);
    } catch (const pw::EDatabaseError&) {
        // Falls to position 0 directly, whichever browsing order is set, rather than going through
        // First.
        cursor_ = 0;
    }
    Resync();
}

std::unique_ptr<TTextBlobStream> TWireDataSet::CreateBlobStream(const pw::TField& field) {
    std::string body;
    const pw::TRecordBuffer* record = ActiveRecord();
    // The id must be held as a 32-bit integer in the first field value; otherwise, or when
    // FindById cannot find it, the stream is empty. field is not consulted.
    if (reader_ && record != nullptr && !record->Values.empty()) {
        if (const auto* id = std::get_if<std::int32_t>(&record->Values[0]))
            if (reader_->FindById(*id) >= 0) body = reader_->Body();
    }
    (void)field;
    return std::make_unique<TTextBlobStream>(std::move(body));
}
