/*
 * Adapts a loaded TCsvData table to the pw::TDataSet cursor protocol. InternalOpen builds the
 * table from pending lines or from the file, applies the sort field and direction, and defines one
 * dataset field per CSV field. After that, the base class drives navigation through GetRecord,
 * posting through InternalPost and removal through InternalDelete. The shared cursor_ is a 1-based
 * line of the table, with 0 meaning before the first record and RecordCount()+1 after the last.
 * Bookmarks carry the record id rather than the line, so after a re-sort Reposition finds the same
 * record again by id.
 */
#include "csv/csv_dataset.h"

using pw::EDatabaseError;
using pw::TFieldType;
using pw::TGetMode;
using pw::TGetResult;

TCsvDataSet::TCsvDataSet() = default;

TCsvDataSet::~TCsvDataSet() {
    CloseInDestructor();  // saves when modified and allowed
}

void TCsvDataSet::InternalOpen() {
    auto table = std::make_unique<TCsvData>();
    // The pending lines are used once: they are cleared before the success check, so a failed open
    // does not leave them for the next Open, which then reads fileName_.
    const bool fromLines = hasOpenLines_;
    const bool loaded = fromLines ? table->LoadFromStrings(openLines_) : table->LoadFromFile(fileName_);
    hasOpenLines_ = false;
    openLines_.clear();
    if (!loaded || !table->Active())
        throw EDatabaseError("Unable to access selected file \"" + fileName_ + "\"!");
    table->SetDescending(decending_);
    table->SortByField(sortField_);
    // Read back from the table instead of keeping the requested index, so sortField_ matches the
    // order the table actually applied.
    sortField_ = table->SortField();
    readBuffer_ = table->NewRecordBuffer();
    table_ = std::move(table);
    cursor_ = 0;
    // Each CSV type maps to its dataset type; only string fields pass their declared size.
    for (int i = 0; i < table_->FieldCount(); ++i) {
        const TCsvFieldInfo* info = table_->FieldInfo(i);
        switch (info->FieldType) {
        case cftString: DefineField(info->Name, TFieldType::ftString, info->Size); break;
        case cftInteger: DefineField(info->Name, TFieldType::ftInteger); break;
        case cftFloat: DefineField(info->Name, TFieldType::ftFloat); break;
        case cftAutoInc: DefineField(info->Name, TFieldType::ftAutoInc); break;
        case cftDateTime: DefineField(info->Name, TFieldType::ftDateTime); break;
        }
    }
}

void TCsvDataSet::InternalClose() noexcept {
    hasOpenLines_ = false;
    openLines_.clear();
    if (table_ && table_->Modified && !readOnly_ && autoSave_ && !fileName_.empty()) {
        // A failed save reports nothing here and leaves the file as it was.
        table_->SaveToFile(fileName_);
    }
    table_.reset();
    readBuffer_.reset();
    cursor_ = 0;
}

// One past the last record, so a following gmPrior lands on the last: with 3 records cursor_
// becomes 4 and Prior moves it to 3.
void TCsvDataSet::InternalLast() { cursor_ = table_ ? table_->RecordCount() + 1 : 0; }

void TCsvDataSet::ToValues(const TCsvRecTransBuffer& buffer, pw::TRecordBuffer& record) const {
    const int n = buffer.FieldCount();
    record.Values.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        auto& v = record.Values[static_cast<size_t>(i)];
        switch (buffer.FieldType(i)) {
        case cftString: v = buffer.GetString(i); break;
        case cftInteger:
        case cftAutoInc: v = buffer.GetInteger(i); break;
        // Float and date-time both land here; a date-time is handed over as its stored double.
        default: v = buffer.GetFloat(i); break;
        }
    }
    // The bookmark holds the record id, not the line number, so it stays meaningful across
    // re-sorts.
    record.Bookmark = pw::BookmarkFromInt(buffer.RecordId);
}

// Moves cursor_ by mode, then loads that line into the table's current buffer; Next from 0 gives
// record 1, and Prior at record 1 reports BOF without moving.
TGetResult TCsvDataSet::GetRecord(TGetMode mode, pw::TRecordBuffer& record, bool doCheck) {
    const int count = GetRecordCount();
    if (count == 0) return TGetResult::grEOF;
    switch (mode) {
    case TGetMode::gmNext:
        if (cursor_ >= count) return TGetResult::grEOF;
        ++cursor_;
        break;
    case TGetMode::gmPrior:
        if (cursor_ <= 1) return TGetResult::grBOF;
        --cursor_;
        break;
    case TGetMode::gmCurrent:
        if (cursor_ < 1 || cursor_ > count) {
            if (doCheck) throw EDatabaseError("No Records");
            return TGetResult::grError;
        }
        break;
    }
    table_->SetCurrentRecord(cursor_);
    ToValues(*table_->CurrentRecordBuffer(), record);
    return TGetResult::grOK;
}

int TCsvDataSet::GetRecordCount() const { return table_ ? table_->RecordCount() : 0; }

int TCsvDataSet::GetRecNo() const {
    // Before the first fetch cursor_ is still 0; reporting 1 keeps the number in 1..count whenever
    // records exist.
    if (cursor_ == 0 && GetRecordCount() > 0) return 1;
    return cursor_;
}

bool TCsvDataSet::SetRecNoInternal(int recNo) {
    if (recNo < 1 || recNo > GetRecordCount()) return false;
    cursor_ = recNo;
    return true;
}

// Reads through readBuffer_ instead of the table's current record, so neither cursor_ nor the
// table's current record moves.
bool TCsvDataSet::GetRecordAt(int recNo, pw::TRecordBuffer& record) {
    if (!table_ || recNo < 1 || recNo > table_->RecordCount()) return false;
    readBuffer_->FromLine(table_->LineText(recNo));
    readBuffer_->RecordId = table_->LineId(recNo);
    ToValues(*readBuffer_, record);
    return true;
}

void TCsvDataSet::InternalGotoBookmark(const pw::TBookmark& bookmark) {
    if (!table_) throw EDatabaseError("Dataset is not active");
    const int line = table_->FindRecordId(pw::BookmarkToInt(bookmark));
    if (line == -1) throw EDatabaseError("Bookmark not found");
    cursor_ = line;
}

// Only equality is reported: 0 for the same id or both empty, 1 otherwise, never a negative value.
int TCsvDataSet::CompareBookmarks(const pw::TBookmark& a, const pw::TBookmark& b) const {
    if (a.empty() && b.empty()) return 0;
    if (a.empty() || b.empty()) return 1;
    return pw::BookmarkToInt(a) == pw::BookmarkToInt(b) ? 0 : 1;
}

void TCsvDataSet::InternalPost(const pw::TRecordBuffer& record, bool inserting) {
    // Fills the table's current record buffer field by field; a missing value, or one holding
    // another type, is stored as an empty string, 0 or 0.0.
    TCsvRecTransBuffer* buffer = table_->CurrentRecordBuffer();
    const int n = buffer->FieldCount();
    for (int i = 0; i < n; ++i) {
        const pw::TFieldValue& v =
            static_cast<size_t>(i) < record.Values.size() ? record.Values[static_cast<size_t>(i)] : pw::TFieldValue{};
        switch (buffer->FieldType(i)) {
        case cftString: {
            const auto* s = std::get_if<std::string>(&v);
            buffer->SetString(i, s ? *s : std::string());
            break;
        }
        case cftInteger:
        case cftAutoInc: {
            const auto* x = std::get_if<std::int32_t>(&v);
            buffer->SetInteger(i, x ? *x : 0);
            break;
        }
        default: {
            const auto* d = std::get_if<double>(&v);
            buffer->SetFloat(i, d ? *d : 0.0);
            break;
        }
        }
    }
    // An insert posts with id 0; an edit carries the id taken from the record's bookmark.
    buffer->RecordId = inserting ? 0 : pw::BookmarkToInt(record.Bookmark);
    table_->PostRecord();
    // The cursor follows the table's current record after posting, which need not be the line it
    // was on before.
    cursor_ = table_->CurrentRecord();
}

void TCsvDataSet::InternalDelete() {
    table_->SetCurrentRecord(cursor_);
    // Deletes only when the table actually moved to cursor_; after deleting the last of 3 records,
    // cursor_ drops from 3 to 2 so it stays on a record.
    if (table_->CurrentRecord() == cursor_) table_->DeleteCurrent();
    if (cursor_ > table_->RecordCount()) --cursor_;
}

void TCsvDataSet::Reposition(std::int32_t id) {
    // An id of 0 or below, or one no longer found, leaves cursor_ at 0 before Resync.
    const int line = id > 0 ? table_->FindRecordId(id) : -1;
    cursor_ = line > 0 ? line : 0;
    Resync();
}

void TCsvDataSet::SetSortField(int index) {
    if (index < -1) return;
    if (!table_) {
        sortField_ = index;
        return;
    }
    CheckBrowseMode();
    // The active record's id is taken before sorting, since the sort moves lines and only the id
    // identifies the record afterwards.
    const std::int32_t id = pw::BookmarkToInt(GetBookmark());
    table_->SortByField(index);
    sortField_ = table_->SortField();
    Reposition(id);
}

void TCsvDataSet::SetDecending(bool value) {
    if (value == decending_) return;
    // Stored even while closed; InternalOpen applies it to the next table.
    decending_ = value;
    if (!table_) return;
    CheckBrowseMode();
    const std::int32_t id = pw::BookmarkToInt(GetBookmark());
    table_->SetDescending(value);
    Reposition(id);
}

bool TCsvDataSet::SaveToFile(const std::string& fileName) {
    if (!table_) return false;
    return table_->SaveToFile(fileName);
}

void TCsvDataSet::OpenFromLines(const std::vector<std::string>& lines) {
    Close();
    openLines_ = lines;
    hasOpenLines_ = true;
    Open();
}

void TCsvDataSet::OpenFromDataSet(const TCsvDataSet& other) {
    // A closed source gives an empty line list.
    OpenFromLines(other.table_ ? other.table_->GetLines() : std::vector<std::string>{});
}
